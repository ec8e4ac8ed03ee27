// A stand-in for the installed application in hand-over tests: a real ELF executable
// that appends "started {text}" to $HFM_FAKE_APP_MARKER, the text being that of the
// window module beside it (so one binary serves as old and new install).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main() {
  const char* marker = std::getenv("HFM_FAKE_APP_MARKER");
  if (!marker || !*marker) return 2;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(exe.parent_path() / "hollowfen-window.so");
  std::stringstream text;
  text << in.rdbuf();
  std::ofstream(marker, std::ios::app) << "started " << text.str() << "\n";
  return 0;
}
