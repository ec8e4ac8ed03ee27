// The hand-over run for real: the script waits for a dummy parent, replaces the files of
// a dummy install that the release brings and starts it; a failing step leaves the old
// install whole, and the next start settles and reports what a stopped one left.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include "foundation/zip/io.hpp"
#include "foundation/zip/writer.hpp"
#include "services/self_update/handover_fixture.hpp"

namespace hfm::self_update::test {
namespace {

// The program's own mount namespace, made before any thread starts, so that what the
// tests mount goes with the program. False where the system refuses (not root).
const bool g_own_mounts = [] {
  // The second call matters as much as the first: a new namespace copies the mounts along with
  // their propagation, and a shared one would pass a test's tmpfs on to the rest of the system.
  // MS_REC covers the mounts below "/" too.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A small file system of `bytes` mounted on `dir` for one test.
class TmpfsMount {
 public:
  // Mounting hides what the folder held, so a test that mounts over install_ has to make the
  // install files again afterwards.
  TmpfsMount(const fsys::path& dir, std::uint64_t bytes) : dir_(dir) {
    fsys::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      throw std::runtime_error("cannot mount a tmpfs on " + dir.string());
  }
  // MNT_DETACH takes the mount out of the tree at once, even while a process still uses a file on
  // it. What the folder held before shows again.
  ~TmpfsMount() { ::umount2(dir_.c_str(), MNT_DETACH); }
  // A copy would unmount the same folder a second time.
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

 private:
  fsys::path dir_;
};

// Writes into `dir` until its file system is full.
void fill_up(const fsys::path& dir) {
  std::FILE* f = std::fopen((dir / "filler").c_str(), "wb");
  if (!f) throw std::runtime_error("cannot fill " + dir.string());
  const std::string block(4096, 'x');
  // Flushed after each block, because fwrite alone may only fill its buffer and succeed on a full
  // disk. The filler file stays and keeps the space taken.
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

using std::chrono_literals::operator""ms;

// Copies the zip rather than moving it, since a hand-over uses up its update.zip and a test may
// stage one package several times. Throws because a fatal assertion cannot be used in a function
// that returns a value.
fsys::path stage_zip(const fsys::path& base, const fsys::path& zip) {
  auto stage = create_staging_dir(base);
  if (!stage.ok()) throw std::runtime_error(stage.error());
  fsys::copy_file(zip, stage.value() / "update.zip");
  return stage.value();
}

// link_entry is the index of the entry to store as a symbolic link, whose text is then the link's
// target. The default is an index no list here reaches.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files,
                     std::uint32_t link_entry = ~0u) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    zip::EntryOptions o;
    o.version_made_by = (3 << 8) | 20;  // Unix host
    // The upper 16 bits hold the Unix mode: 0120777 is a symbolic link, 0100755 a regular file
    // that may be executed.
    o.external_attributes = (i == link_entry ? 0120777u : 0100755u) << 16;
    if (!w.add_entry(files[i].first, files[i].second, o).ok()) throw std::runtime_error("zip");
  }
  if (!w.finish().ok()) throw std::runtime_error("zip");
  return sink.take();
}

TEST_F(HandOverTest, WaitsForTheParentSwapsAndStartsTheNewVersion) {
  const fsys::path stage = stage_zip(tmp_.path() / "base", package_release(tmp_.path(), "1.3.0"));
  ASSERT_TRUE(hand_over(stage, stage / "update.zip", self(), "1.3.0").ok());
  // The archive is used up by the time hand_over returns; the script works from the unpacked
  // files.
  EXPECT_FALSE(fsys::exists(stage / "update.zip"));

  // Gives a script that does not wait the time to show itself. The checks below prove only that
  // nothing was swapped within this half second.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5") << "swapped while the parent ran";
  EXPECT_EQ(started(), "");

  // Kills the process and also reaps it; as a zombie it would keep its pid, and the pid is what
  // the script was given.
  parent_.end();
  // Compares the whole marker text, so a second start, which appends another line, would not
  // match.
  ASSERT_TRUE(wait_started("1.3.0")) << started();
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.3.0");
  // Polled, as the start of the application does not say that the folder is gone already.
  EXPECT_TRUE(wait_until([&] { return !fsys::exists(stage); })) << "staging folder left behind";
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(HandOverTest, AFailingUnpackLeavesTheOldInstallWorkingAndTheNextStartSaysWhy) {
  const fsys::path stage = stage_zip(tmp_.path() / "base", package_release(tmp_.path(), "1.3.0"));
  ASSERT_TRUE(hand_over(stage, stage / "update.zip", self(), "1.3.0").ok());
  // The unpacked executable is spoilt before the script gets to it.
  write_text(stage / "HFM-update" / "hollowfen-mod-manager", "#!/bin/sh\n");

  parent_.end();
  // After a failed step the script starts the old version, so the player still gets a running
  // application.
  ASSERT_TRUE(wait_started("1.2.5")) << started();
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
  EXPECT_EQ(exe_version(install_ / "hollowfen-mod-manager"), "1.2.5");
  EXPECT_TRUE(fsys::exists(stage)) << "a failed attempt keeps its staging folder";
  EXPECT_EQ(leftovers(), 0);

  // The report joins the version handed over, the reason of the step that failed and the version
  // now running. Reading it uses it up, but the folder stays.
  EXPECT_EQ(tidy_staging(tmp_.path() / "base", "1.2.5"),
            "The update to v1.3.0 could not be installed: The new hollowfen-mod-manager is not a valid Linux "
            "executable. Version 1.2.5 was kept.");
  EXPECT_EQ(tidy_staging(tmp_.path() / "base", "1.2.5"), std::nullopt) << "told once";
  EXPECT_TRUE(fsys::exists(stage)) << "the newest failed attempt stays for a look";
}

TEST_F(HandOverTest, OnlyTheInstalledFilesAreReplacedAndThePlayersFilesStay) {
  // Started from a folder of the player's own files, such as ~/Downloads.
  write_text(install_ / "tax-return.pdf", "pdf");
  // The archive below brings a file of this name too, so being in both places is not enough to get
  // a file replaced.
  write_text(install_ / "holiday.jpg", "jpg");
  fsys::create_directories(install_ / "photos");
  write_text(install_ / "photos" / "cat.jpg", "cat");
  // Zipped by hand with make_zip, because the archive needs entries beyond those of
  // make_install_files. The trailer lets exe_version tell the new executable from the old.
  const std::string elf = read_text(HFM_FAKE_APP) + std::string(kExeTrailer) + "1.3.0";
  struct Case {
    const char* what;
    bool window_module;  // whether the install has one
  } cases[] = {{"executable and window module", true}, {"executable alone", false}};
  for (const auto& c : cases) {
    make_install_files(install_, "1.2.5");
    // The archive still brings a window module; an install without one must not gain it.
    if (!c.window_module) fsys::remove(install_ / "hollowfen-window.so");
    auto stage = create_staging_dir(tmp_.path() / "base");
    ASSERT_TRUE(stage.ok());
    write_text(stage.value() / "update.zip", make_zip({{"hollowfen-mod-manager", elf},
                                                       {"hollowfen-window.so", "window 1.3.0"},
                                                       {"README.txt", "notes"},
                                                       {"holiday.jpg", "not yours"}}));
    // A new parent for each round, since end() can be used once and resets the pid to -1.
    DummyParent parent;
    ASSERT_TRUE(hand_over(stage.value(), stage.value() / "update.zip",
                          {parent.pid(), install_ / "hollowfen-mod-manager"}, "1.3.0")
                    .ok())
        << c.what;
    parent.end();
    // The removal of the staging folder marks the end of the round. The marker file would not do,
    // as it keeps the line of the first round and wait_started compares the whole text.
    ASSERT_TRUE(wait_until([&] { return !fsys::exists(stage.value()); })) << c.what;
    EXPECT_EQ(exe_version(install_ / "hollowfen-mod-manager"), "1.3.0") << c.what;
    // Present afterwards exactly if it was there before.
    EXPECT_EQ(fsys::exists(install_ / "hollowfen-window.so"), c.window_module) << c.what;
    if (c.window_module) {
      EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.3.0");
    }
    EXPECT_EQ(read_text(install_ / "tax-return.pdf"), "pdf") << c.what;
    EXPECT_EQ(read_text(install_ / "holiday.jpg"), "jpg") << c.what;
    EXPECT_EQ(read_text(install_ / "photos" / "cat.jpg"), "cat") << c.what;
    EXPECT_FALSE(fsys::exists(install_ / "README.txt")) << c.what;
    EXPECT_EQ(leftovers(), 0) << c.what;
  }
}

// The script's steps, where a test build can make it die as a crash would.
std::optional<long> script_pid(const fsys::path& stage) {
  // No file means that the script has not got that far, so callers poll.
  if (!fsys::exists(stage / "handover.pid")) return std::nullopt;
  return std::stol(read_text(stage / "handover.pid"));
}

// Stops the script at one named step per case, checks what is left on disk, then plays the next
// start by calling tidy_staging and checks that both files end at one version.
TEST_F(HandOverTest, AKillAtAnyStepLeavesAWorkingInstallThatTheNextStartSettles) {
  const fsys::path zip = package_release(tmp_.path(), "1.3.0");
  // The outcome depends on the step and on the version that starts next. At "renamed
  // hollowfen-mod-manager" a start as 1.3.0 ends with both files at 1.3.0 and no report, a start
  // as 1.2.5 with both at 1.2.5 and a report. At "installed" the update stands even for a start as
  // 1.2.5.
  struct Case {
    const char* step;
    const char* running;  // the version started after the crash
    const char* settled;  // the whole install's version once that start has looked
    bool reported;        // whether it tells the player of a failed update
  } cases[] = {
      {"copied hollowfen-mod-manager", "1.2.5", "1.2.5", true},
      {"copied hollowfen-window.so", "1.2.5", "1.2.5", true},
      {"replacing", "1.2.5", "1.2.5", true},
      {"replacing", "1.3.0", "1.3.0", false},
      {"renamed hollowfen-mod-manager", "1.3.0", "1.3.0", false},
      {"renamed hollowfen-mod-manager", "1.2.5", "1.2.5", true},
      {"renamed hollowfen-window.so", "1.3.0", "1.3.0", false},
      {"installed", "1.2.5", "1.3.0", false},
      {"reported", "1.3.0", "1.3.0", false},
  };
  const fsys::path base = tmp_.path() / "base";
  for (const auto& c : cases) {
    const std::string what = std::string(c.step) + ", then " + c.running;
    // A reported case keeps its staging folder, which would otherwise still be there for the next
    // round's tidy_staging.
    fsys::remove_all(base);
    make_install_files(install_, "1.2.5");
    const fsys::path stage = stage_zip(base, zip);
    ::setenv("HFM_TEST_KILL_AT", c.step, 1);
    DummyParent parent;
    // The script inherits the environment as it is when hand_over starts it, so the variable is
    // set around this call only. The status is checked after the variable is cleared, because a
    // failing assertion leaves the test at once.
    Status st =
        hand_over(stage, stage / "update.zip", {parent.pid(), install_ / "hollowfen-mod-manager"}, "1.3.0");
    ::unsetenv("HFM_TEST_KILL_AT");
    ASSERT_TRUE(st.ok()) << st.error();
    parent.end();
    // Signal 0 sends nothing and only asks whether the process exists. The pid file has to be
    // there first, or a script not yet started would pass for one that has died.
    ASSERT_TRUE(wait_until([&] {
      auto pid = script_pid(stage);
      return pid && ::kill(static_cast<pid_t>(*pid), 0) != 0;
    })) << what;

    // Whatever the step, the executable in place is a whole one that runs.
    const std::string exe = (install_ / "hollowfen-mod-manager").string();
    // Run before tidy_staging, so this tests what the stop itself left and not a repaired install.
    EXPECT_EQ(std::system(("'" + exe + "' --version >/dev/null").c_str()), 0) << what;
    const std::string first = exe_version(exe);
    EXPECT_TRUE(first == "1.2.5" || first == "1.3.0") << what << ": " << first;

    // The version is passed in and not read from the disk: it is that of the application now
    // running, which can differ from the executable in place.
    const auto report = tidy_staging(base, c.running);
    EXPECT_EQ(exe_version(exe), c.settled) << what;
    // Together with the line above this rules out a mix of an old and a new file.
    EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), std::string("window ") + c.settled) << what;
    EXPECT_EQ(leftovers(), 0) << what;
    EXPECT_EQ(report.has_value(), c.reported) << what << ": " << report.value_or("");
    if (report) {
      EXPECT_TRUE(report->starts_with("The update to v1.3.0 could not be installed: ")) << *report;
    }
    EXPECT_EQ(tidy_staging(base, c.running), std::nullopt) << what;
    // A folder that stays goes with a report, and one that is settled without a report is removed.
    EXPECT_EQ(fsys::exists(stage), c.reported) << what << ": only a failed attempt stays";
  }
  // Covers all rounds at once, since the marker file is never cleared. The --version runs above do
  // not write to it.
  EXPECT_EQ(started(), "") << "nothing was started by a stopped hand-over";
}

// A mount point cannot be renamed or removed while it is mounted, so this passes only if the files
// are replaced inside the folder and the folder itself is left in place.
TEST_F(HandOverTest, AnInstallFolderThatIsAMountPointIsUpdated) {
  if (!g_own_mounts) GTEST_SKIP() << "needs a mount namespace of its own (root)";
  const fsys::path zip = package_release(tmp_.path(), "1.3.0");
  // Hides the install made by SetUp. Being local, it is unmounted before the fixture's tmp_ goes.
  TmpfsMount mounted(install_, 64 * 1024 * 1024);
  make_install_files(install_, "1.2.5");
  write_text(install_ / "notes.txt", "mine");
  const fsys::path stage = stage_zip(tmp_.path() / "base", zip);
  Status st = hand_over(stage, stage / "update.zip", self(), "1.3.0");
  ASSERT_TRUE(st.ok()) << st.error();
  parent_.end();
  ASSERT_TRUE(wait_started("1.3.0")) << started();
  EXPECT_EQ(exe_version(install_ / "hollowfen-mod-manager"), "1.3.0");
  EXPECT_EQ(read_text(install_ / "notes.txt"), "mine");
  // Also keeps the mount in place until the script has finished.
  EXPECT_TRUE(wait_until([&] { return !fsys::exists(stage); }));
}

TEST_F(HandOverTest, AFullDiskIsFoundBeforeTheApplicationEndsOrToldAtTheNextStart) {
  if (!g_own_mounts) GTEST_SKIP() << "needs a mount namespace of its own (root)";
  const fsys::path zip = package_release(tmp_.path(), "1.3.0");
  // Measured before a mount hides the file. The 64 KiB on top are for the window module and what
  // the file system itself needs.
  const std::uint64_t install_bytes = fsys::file_size(install_ / "hollowfen-mod-manager") + 64 * 1024;
  const fsys::path base = tmp_.path() / "base";
  {
    // Room for the install, not for a second copy of its executable.
    TmpfsMount small(install_, install_bytes);
    make_install_files(install_, "1.2.5");
    const fsys::path stage = stage_zip(base, zip);
    Status st = hand_over(stage, stage / "update.zip", self(), "1.3.0");
    // Only the beginning is compared, as the figures in the brackets depend on the size of the
    // executable.
    EXPECT_TRUE(
        st.error().starts_with("Not enough free space in " + install_.string() + " to install the update ("))
        << st.error();
    // Refused before the script is written, so nothing is left that could act once the application
    // ends.
    EXPECT_FALSE(fsys::exists(stage / "apply-update.sh"));
  }
  {
    // Room when the application ends, none when the script copies.
    TmpfsMount roomy(install_, 4 * install_bytes);
    // Four times the size leaves room for the new files, so the check in hand_over passes. The
    // smaller mount ended with its block.
    make_install_files(install_, "1.2.5");
    DummyParent parent;
    const fsys::path stage = stage_zip(base, zip);
    Status st =
        hand_over(stage, stage / "update.zip", {parent.pid(), install_ / "hollowfen-mod-manager"}, "1.3.0");
    ASSERT_TRUE(st.ok()) << st.error();
    // The order matters: after hand_over, whose space check would fail on a full disk, and before
    // the parent ends, as the script copies only then.
    fill_up(install_);
    parent.end();
    ASSERT_TRUE(wait_started("1.2.5")) << started();
    EXPECT_EQ(exe_version(install_ / "hollowfen-mod-manager"), "1.2.5");
    // The copy that broke off must not leave a partial file beside the installed ones.
    EXPECT_EQ(leftovers(), 0);
    EXPECT_EQ(tidy_staging(base, "1.2.5"),
              "The update to v1.3.0 could not be installed: Could not copy "
              "hollowfen-mod-manager into " +
                  install_.string() + ". Version 1.2.5 was kept.");
  }
}

TEST_F(HandOverTest, TheStartRemovesLeftoverAttemptsButTheNewestFailedOne) {
  const fsys::path base = tmp_.path() / "base";
  // The folder name carries the pid of the process that made it, which tells an abandoned attempt
  // from one still going on.
  const std::string dead = std::to_string(fs::test::ended_pid());
  const auto attempt = [&](const std::string& pid, const char* hex, int age_seconds) {
    const fsys::path dir = base / ("hfm-update-" + pid + "-" + hex);
    fsys::create_directories(dir);
    write_text(dir / "update.zip", "partial");
    write_text(dir / (".update.zip." + pid + ".0123456789abcdef.part"), "partial");
    // Set last, because making files in a folder renews its modification time.
    fsys::last_write_time(dir, fsys::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return dir;
  };
  const fsys::path oldest = attempt(dead, "00000000000000aa", 300);
  const fsys::path newest = attempt(dead, "00000000000000bb", 10);
  // The oldest of all at 600 seconds, yet kept because its process still runs; age only decides
  // among attempts whose process has ended, here 300 against 10 seconds.
  const fsys::path running = attempt(std::to_string(parent_.pid()), "00000000000000cc", 600);
  // Shares the prefix but lacks the pid and the hex part, so it is not taken for an attempt.
  const fsys::path not_ours = base / "hfm-update-notes";
  fsys::create_directories(not_ours);
  const fsys::path elsewhere = tmp_.path() / "elsewhere";
  fsys::create_directories(elsewhere);
  write_text(elsewhere / "keep.txt", "keep");
  const fsys::path link = base / ("hfm-update-" + dead + "-00000000000000dd");
  // The name fits an attempt of an ended process, but it is a link: it must be neither removed nor
  // followed into the folder it points to.
  fsys::create_directory_symlink(elsewhere, link);

  EXPECT_EQ(tidy_staging(base, "1.2.5"), std::nullopt) << "failures before a hand-over were shown then";
  EXPECT_FALSE(fsys::exists(oldest));
  EXPECT_TRUE(fsys::exists(newest / "update.zip")) << "the newest failed attempt stays for a look";
  // Even the attempt that is kept loses its partial download.
  EXPECT_FALSE(fsys::exists(newest / (".update.zip." + dead + ".0123456789abcdef.part")));
  EXPECT_TRUE(fsys::exists(running / "update.zip")) << "a running process's download";
  EXPECT_TRUE(fsys::exists(not_ours));
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_EQ(read_text(elsewhere / "keep.txt"), "keep");
}

TEST_F(HandOverTest, ArchivesThatCannotBeInstalledFailBeforeTheApplicationEnds) {
  const std::string elf = read_text(HFM_FAKE_APP);
  // A null message means that only the beginning of the error is checked. The executable must lie
  // at the top of the archive, so "bin/hollowfen-mod-manager" does not count, and neither does a
  // link of the right name. One bad path refuses the whole archive, even with a good executable in
  // it.
  struct Case {
    const char* what;
    std::string zip;
    const char* message;
  } cases[] = {
      {"no executable", make_zip({{"hollowfen-window.so", "w"}, {"bin/hollowfen-mod-manager", elf}}),
       "Update archive did not contain an executable"},
      {"executable as a link", make_zip({{"hollowfen-mod-manager", "/bin/sh"}}, 0),
       "Update archive did not contain an executable"},
      {"not ELF", make_zip({{"hollowfen-mod-manager", "MZ\x90"}}),
       "Extracted update binary is not a valid Linux executable"},
      {"escaping path", make_zip({{"hollowfen-mod-manager", elf}, {"../evil", "x"}}),
       "Update archive contains an invalid path: ../evil"},
      {"not a zip", "PK junk", nullptr},
  };
  for (const auto& c : cases) {
    auto stage = create_staging_dir(tmp_.path() / "base");
    ASSERT_TRUE(stage.ok());
    write_text(stage.value() / "update.zip", c.zip);
    Status st = hand_over(stage.value(), stage.value() / "update.zip", self(), "1.3.0");
    ASSERT_FALSE(st.ok()) << c.what;
    if (c.message) {
      EXPECT_EQ(st.error(), c.message) << c.what;
    } else {
      EXPECT_TRUE(st.error().starts_with("Failed to read update archive: ")) << st.error();
    }
    // Unlike after a successful hand-over, the archive stays and no script is written.
    EXPECT_TRUE(fsys::exists(stage.value() / "update.zip")) << c.what;
    EXPECT_FALSE(fsys::exists(stage.value() / "apply-update.sh")) << c.what;
  }
  EXPECT_FALSE(fsys::exists(tmp_.path() / "evil"));

  auto stage = create_staging_dir(tmp_.path() / "base");
  ASSERT_TRUE(stage.ok());
  // The stage holds no update.zip here, so getting this message shows that the install folder is
  // checked before the archive is read. A folder that does not exist counts as not writable.
  Status unwritable =
      hand_over(stage.value(), stage.value() / "update.zip",
                {parent_.pid(), tmp_.path() / "gone" / "app" / "hollowfen-mod-manager"}, "1.3.0");
  EXPECT_EQ(unwritable.error(), "Cannot install the update: the folder " +
                                    (tmp_.path() / "gone" / "app").string() + " is not writable");
  // With the parent gone, a script left waiting by one of the refused calls would now go ahead;
  // the pause gives it time to do so.
  parent_.end();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(started(), "");
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
}

}  // namespace
}  // namespace hfm::self_update::test
