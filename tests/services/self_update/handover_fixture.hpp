#pragma once
// What the hand-over tests share: a dummy parent process to wait for, a dummy install of
// the fake application, and release zips made by scripts/package.sh.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/fs/temp_dir.hpp"
#include "services/self_update/self_update.hpp"

extern char** environ;

namespace hfm::self_update::test {

namespace fsys = std::filesystem;
using fs::test::read_text;
using fs::test::write_text;

// A process the script waits for; ended by end() or at destruction.
class DummyParent {
 public:
  DummyParent() {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    if (posix_spawn(&pid_, sleep_path, nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the dummy parent");
  }
  ~DummyParent() { end(); }
  long pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The two files of an install: the fake application as the executable, and a window
// module whose text names the version (the fake application reports it when started).
inline void make_install_files(const fsys::path& dir, const std::string& version) {
  fsys::create_directories(dir);
  fsys::copy_file(HFM_FAKE_APP, dir / "hollowfen-mod-manager", fsys::copy_options::overwrite_existing);
  write_text(dir / "hollowfen-window.so", "window " + version);
}

// hfm-linux-x64.zip of `version`, made by the packaging script; its path.
inline fsys::path package_release(const fsys::path& work, const std::string& version) {
  const fsys::path bin = work / ("bin-" + version);
  const fsys::path out = work / ("package-" + version);
  make_install_files(bin, version);
  const std::string cmd =
      "bash '" HFM_SOURCE_DIR "/scripts/package.sh' '" + bin.string() + "' '" + out.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("package.sh failed");
  return out / "hfm-linux-x64.zip";
}

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A scratch root with an install folder "app" of version 1.2.5 and a marker file that
// the fake application appends to whenever it is started.
class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = tmp_.path() / "app";
    make_install_files(install_, "1.2.5");
    marker_ = tmp_.path() / "started.txt";
    ::setenv("HFM_FAKE_APP_MARKER", marker_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("HFM_FAKE_APP_MARKER"); }

  HandOverSelf self() const { return {parent_.pid(), install_ / "hollowfen-mod-manager"}; }
  std::string started() const { return fsys::exists(marker_) ? read_text(marker_) : std::string(); }
  bool wait_started(const std::string& version) const {
    return wait_until([&] { return started() == "started window " + version + "\n"; });
  }
  // Folders of the scratch root other than those a test made itself: leftovers of a swap.
  int swap_leftovers() const {
    int n = 0;
    for (const auto& e : fsys::directory_iterator(tmp_.path())) {
      if (e.path().filename().string().starts_with(".app.hfm-")) ++n;
    }
    return n;
  }

  fs::test::TempDir tmp_;
  fsys::path install_;
  fsys::path marker_;
  DummyParent parent_;
};

}  // namespace hfm::self_update::test
