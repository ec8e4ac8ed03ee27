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

inline constexpr std::string_view kExeTrailer = "\nhfm-test-version ";

// The two files of an install: an executable (the fake application unless named) with
// a trailer naming the version, and a window module whose text names it too (the fake
// application reports that text when started).
inline void make_install_files(const fsys::path& dir, const std::string& version,
                               const fsys::path& executable = HFM_FAKE_APP) {
  fsys::create_directories(dir);
  write_text(dir / "hollowfen-mod-manager", read_text(executable) + std::string(kExeTrailer) + version);
  fsys::permissions(dir / "hollowfen-mod-manager", fsys::perms(0755));
  write_text(dir / "hollowfen-window.so", "window " + version);
}

// The version in the trailer of an executable made by make_install_files.
inline std::string exe_version(const fsys::path& exe) {
  const std::string text = read_text(exe);
  const auto at = text.rfind(kExeTrailer);
  return at == std::string::npos ? std::string() : text.substr(at + kExeTrailer.size());
}

// hfm-linux-x64.zip made by the packaging script from an install of `version` (the
// version the executable reports, which the script checks); its path.
inline fsys::path package_release(const fsys::path& work, const std::string& version,
                                  const fsys::path& executable = HFM_FAKE_APP) {
  const fsys::path bin = work / ("bin-" + version);
  const fsys::path out = work / ("package-" + version);
  make_install_files(bin, version, executable);
  const std::string cmd = "bash '" HFM_SOURCE_DIR "/scripts/package.sh' '" + bin.string() + "' '" +
                          out.string() + "' '" + version + "' >/dev/null";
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
  // What a hand-over leaves beside the install's files or beside its folder.
  int leftovers() const {
    int n = 0;
    for (const auto& dir : {tmp_.path(), install_}) {
      for (const auto& e : fsys::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".app.hfm-") || name.find(".hfm-") != std::string::npos) ++n;
      }
    }
    return n;
  }

  fs::test::TempDir tmp_;
  fsys::path install_;
  fsys::path marker_;
  DummyParent parent_;
};

}  // namespace hfm::self_update::test
