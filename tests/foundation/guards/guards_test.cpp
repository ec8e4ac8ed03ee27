/*
 * Checks the guards for text that comes from outside: mod file names, single path components,
 * executable paths and server addresses. Apart from the yes-or-no test for reserved Windows names,
 * each guard returns the accepted text or an error with a fixed message. Tables pair inputs with
 * the exact result, which also pins down which check speaks first when an input breaks several
 * rules.
 */
#include "foundation/guards/guards.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hfm::guards {
namespace {

namespace stdfs = std::filesystem;

// The order shows where two rules are broken: "mod.zip." and ".." both lack the .zip ending, yet
// the trailing dot makes them reserved names first. For "aux.tar.zip" the part before the first
// dot decides.
TEST(ModFilename, ChecksInOrderWithTheirMessages) {
  struct Case {
    // A std::string rather than a char pointer, so that the case with an embedded NUL keeps all
    // its 7 bytes instead of ending after "a".
    std::string name;
    const char* message;  // nullptr: accepted unchanged
  } const cases[] = {
      {"MyMod.zip", nullptr},
      {"MyMod_1.2.0.ZIP", nullptr},
      {"COM10.zip", nullptr},
      {"console.zip", nullptr},
      {"mod:v2.zip", nullptr},  // a colon past the drive position is no prefix
      {"", "Invalid mod filename"},
      {" mod.zip", "Invalid mod filename"},
      {"mod.zip\xe2\x80\x83", "Invalid mod filename"},  // EM SPACE is white space too
      {"mods\\evil.zip", "Mod filename cannot contain path separators"},
      {"../evil.zip", "Mod filename cannot contain path separators"},
      {std::string("a\0b.zip", 7), "Mod filename cannot contain path separators"},
      {"CON.zip", "Mod filename uses a reserved system name"},
      {"lpt1.zip", "Mod filename uses a reserved system name"},
      {"aux.tar.zip", "Mod filename uses a reserved system name"},
      {"mod.zip.", "Mod filename uses a reserved system name"},
      {"C:evil.zip", "Mod filename must be a plain file name"},
      {"..", "Mod filename uses a reserved system name"},
      {".zip", "Mod filename must end with .zip"},
      {"mod.zip7", "Mod filename must end with .zip"},
      {"mod", "Mod filename must end with .zip"},
  };
  for (const auto& c : cases) {
    auto r = validate_mod_filename(c.name);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      // Nothing is normalised: an upper-case .ZIP ending comes back as it was given.
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.message) << c.name;
    }
  }
}

// The part before the first dot is compared without regard to case, and COM and LPT need exactly
// one digit from 1 to 9. So "Com9.txt" is reserved, while COM0, COM10 and prn1 are not. In ".con"
// that part is empty, which does not make the name reserved, unlike a wholly empty component.
TEST(ReservedWindowsName, DeviceStemsEmptyAndTrailingDotOrSpace) {
  struct Case {
    const char* component;
    bool reserved;
  } const cases[] = {
      {"", true},      {"nul", true},   {"Com9.txt", true},   {"LPT9", true},   {"file.", true},
      {"file ", true}, {"COM0", false}, {"LPT0.log", false},  {"COM10", false}, {"CONSOLE", false},
      {".con", false}, {"con.", true},  {"aux.tar.gz", true}, {"prn1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reserved_windows_name(c.component), c.reserved) << c.component;
}

// Gives each test a new folder with a game binary, a server binary and a directory whose name
// resembles a binary.
class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer that can be
    // changed.
    std::string templ = (stdfs::temp_directory_path() / "hfm-exe-XXXXXX").string();
    dir = mkdtemp(templ.data());
    std::ofstream(dir / "HOLLOWFEN.EXE") << "MZ";
    std::ofstream(dir / "HollowfenServer.exe") << "MZ";
    stdfs::create_directory(dir / "Hollowfen.exe.d");
  }
  void TearDown() override { stdfs::remove_all(dir); }
  stdfs::path dir;
};

TEST_F(ExecutableTest, AcceptsOnlyTheExpectedBinary) {
  const std::string game = (dir / "HOLLOWFEN.EXE").string();
  // Surrounding white space is trimmed and the name matches in upper case too, but the path comes
  // back in the spelling used on disk.
  EXPECT_EQ(validate_executable("  " + game + "\n", game_executable_names()).value(), game);

  const std::string server = (dir / "HollowfenServer.exe").string();
  EXPECT_EQ(validate_executable(server, game_executable_names()).error(),
            "Executable 'hollowfenserver.exe' is not an expected Hollowfen binary");
  // The very same file passes with the server list, so the refusal above came from the list of
  // names alone.
  EXPECT_TRUE(validate_executable(server, server_executable_names()).ok());

  const std::string folder = (dir / "Hollowfen.exe.d").string();
  // A directory is reported as not found even though the path exists.
  EXPECT_EQ(validate_executable(folder, game_executable_names()).error(),
            "Executable not found at '" + folder + "'");
  EXPECT_EQ(validate_executable(" \t", game_executable_names()).error(), "Executable path is invalid");
  // The explicit length of 3 keeps the NUL inside the string, otherwise the path would just be
  // "a".
  EXPECT_EQ(validate_executable(std::string("a\0b", 3), game_executable_names()).error(),
            "Executable path is invalid");
}

// Trimming comes first, so " \t " counts as empty and outer blanks do no harm, while a blank
// inside is refused. The length limit is inclusive: 256 characters pass and 257 do not. White
// space and control characters outside ASCII are recognised from their UTF-8 bytes.
TEST(ServerAddress, TrimsThenRefusesEmptyLongOptionAndOddCharacters) {
  struct Case {
    std::string address;
    const char* result;  // the accepted address, or the message
    bool ok;
  } const cases[] = {
      {"  192.168.1.20:42420 \n", "192.168.1.20:42420", true},
      {"[::1]:42420", "[::1]:42420", true},
      {std::string(256, 'a'), nullptr, true},
      {" \t ", "Server address cannot be empty", false},
      {std::string(257, 'a'), "Server address is too long", false},
      {"-connect", "Server address cannot start with '-'", false},
      {"host name", "Server address contains invalid characters", false},
      {"host\"x", "Server address contains invalid characters", false},
      {"host'x", "Server address contains invalid characters", false},
      {"host\x7f", "Server address contains invalid characters", false},
      {"host\xc2\x85x", "Server address contains invalid characters", false},      // U+0085
      {"host\xe3\x80\x80x", "Server address contains invalid characters", false},  // U+3000
  };
  for (const auto& c : cases) {
    auto r = validate_server_address(c.address);
    ASSERT_EQ(r.ok(), c.ok) << c.address;
    if (c.ok) {
      // A null result in an accepted case means the address must come back unchanged, which spares
      // writing out the 256 characters.
      EXPECT_EQ(*r, c.result ? std::string(c.result) : c.address);
    } else {
      EXPECT_EQ(r.error(), c.result);
    }
  }
}

}  // namespace
}  // namespace hfm::guards
