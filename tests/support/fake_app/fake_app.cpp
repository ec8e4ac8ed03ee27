// A stand-in for the installed application in hand-over tests: a real ELF executable
// that appends "started {text}" to $HFM_FAKE_APP_MARKER, the text being that of the
// window module beside it (so one binary serves as old and new install). With
// --version it names the version that the window module's text ends in, as the
// application does for the packaging script.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(exe.parent_path() / "hollowfen-window.so");
  std::stringstream text;
  text << in.rdbuf();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const std::string t = text.str();
    std::printf("Hollowfen Mod Manager %s\n", t.substr(t.rfind(' ') + 1).c_str());
    return 0;
  }
  const char* marker = std::getenv("HFM_FAKE_APP_MARKER");
  if (!marker || !*marker) return 2;
  std::ofstream(marker, std::ios::app) << "started " << text.str() << "\n";
  return 0;
}
