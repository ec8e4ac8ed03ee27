// Test entry point: every test binary runs with its own XDG folders so that no test
// writes into the home of whoever runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string templ = (fs::temp_directory_path() / "hfm-test-XXXXXX").string();
  if (char* dir = mkdtemp(templ.data())) {
    const fs::path root(dir);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      const fs::path p = root / var;
      fs::create_directories(p);
      setenv(var, p.c_str(), 1);
    }
    setenv("HOME", root.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  return rc;
}
