// The Windows hand-over script as text, its start, and the installer's folder.
#include <gtest/gtest.h>

#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

TEST(WindowsScript, FixedAsciiTextWithLineFeedsAndNoPath) {
  const std::string_view s = windows_handover_script();
  ASSERT_FALSE(s.empty());
  EXPECT_FALSE(s.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(s.ends_with("\n"));
  for (unsigned char c : s) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);
  }
  for (const char* var : {"$env:HFM_PARENT_PID", "$env:HFM_INSTALL_MODE", "$env:HFM_STAGED_PATH",
                          "$env:HFM_TARGET_EXE", "$env:HFM_INSTALL_DIR", "$env:HFM_STAGE_DIR"}) {
    EXPECT_NE(s.find(var), std::string_view::npos) << var;
  }
  // The elevated copy never splices a path into command text, not even quote-doubled.
  EXPECT_EQ(s.find("Replace("), std::string_view::npos);
  EXPECT_EQ(s.find("-replace"), std::string_view::npos);
  EXPECT_NE(s.find("FromBase64String"), std::string_view::npos);
  EXPECT_NE(s.find("-Verb RunAs"), std::string_view::npos);
  EXPECT_NE(s.find("Wait-Process -Id $parentPid -Timeout 15"), std::string_view::npos);
  EXPECT_NE(s.find("'hfm-update-*'"), std::string_view::npos);
}

TEST(WindowsScript, StartedHiddenWithTheScriptPathLast) {
  EXPECT_EQ(windows_handover_command("C:\\Users\\O'Brien\\s.ps1"),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                      "-WindowStyle", "Hidden", "-File", "C:\\Users\\O'Brien\\s.ps1"}));
}

TEST(InstallDirForMode, DevelopmentBuildsGetNone) {
  struct Case {
    const char* exe;
    std::optional<std::string> dir;
  } cases[] = {
      {"C:\\Program Files\\HFM\\hfm.exe", "C:\\Program Files\\HFM"},
      {"C:\\src\\hfm\\target\\release\\hfm.exe", std::nullopt},
      {"C:\\src\\hfm\\Target\\Debug\\hfm.exe", std::nullopt},
      {"C:\\src\\hfm\\target\\releases\\hfm.exe", "C:\\src\\hfm\\target\\releases"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_dir_for_mode(c.exe), c.dir) << c.exe;
}

}  // namespace
}  // namespace hfm::self_update
