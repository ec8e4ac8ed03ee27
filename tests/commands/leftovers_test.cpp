// The start-up sweep of temporary files that earlier runs left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/app_handle.hpp"
#include "foundation/fs/temp_files.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {
namespace {

namespace stdfs = std::filesystem;

// Everything lives under one root, so a stray match would show up in `kept`. The temporary names
// carry the pid of a child that has already ended, which is how the sweep can tell them from files
// a running process is still writing.
TEST(Leftovers, SweepsEveryFolderWeWriteTemporaryFilesIn) {
  const stdfs::path root = stdfs::path(std::getenv("HOME")) / "leftovers";
  stdfs::remove_all(root);
  const stdfs::path config = root / "config", cache = root / "cache", data = root / "data";
  settings::AppSettings s;
  // The leading space has to be dropped before the path is used: the four leftovers under `data`
  // are found only if the setting resolves to that folder.
  s.data_path = " " + data.string();
  ASSERT_TRUE(settings::save_settings(config, s).ok());

  // A run that ended during an export into a folder of the user's choosing.
  const pid_t child = ::fork();
  // The child stands for the earlier run. It creates the note with `new` and leaves through
  // `_exit`, so no destructor takes the folder off the list again.
  if (child == 0) {
    new fs::WriteFolderNote(config / fs::kWriteFolderList, root / "exports");
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  // Same shape as the names `temp_file_name` builds: target name, pid, 16 hex digits, extension.
  // Waiting for the child first means this pid belongs to an ended process.
  const std::string tail = "." + std::to_string(child) + ".0123456789abcdef";
  const stdfs::path leftovers[] = {config / (".settings.json" + tail + ".tmp"),
                                   cache / (".moddb_cache.json" + tail + ".tmp"),
                                   data / "Mods" / (".a.zip" + tail + ".part"),
                                   data / "ModsDisabled" / (".b.zip" + tail + ".tmp"),
                                   data / "ModConfig" / "sub" / (".c.json" + tail + ".tmp"),
                                   data / "HFM_Server" / (".serverconfig.json" + tail + ".tmp"),
                                   root / "exports" / (".pack.zip" + tail + ".tmp")};
  // Finished files stay, and so do temporary names in places outside the sweep: the Logs folder,
  // and a folder that was never noted in the list.
  const stdfs::path kept[] = {config / "settings.json", data / "Mods" / "a.zip",
                              data / "Logs" / (".d.log" + tail + ".tmp"), root / "exports" / "pack.zip",
                              root / "elsewhere" / (".e.zip" + tail + ".tmp")};
  for (const auto& p : leftovers) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  for (const auto& p : kept) {
    stdfs::create_directories(p.parent_path());
    // `settings.json` was saved above and must keep its content, since the sweep reads the data
    // folder from it.
    if (!stdfs::exists(p)) std::ofstream(p) << "x";
  }

  EXPECT_EQ(sweep_leftover_temp_files(config, cache), std::size(leftovers));
  for (const auto& p : leftovers) EXPECT_FALSE(stdfs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(stdfs::exists(p)) << p;
  // The export's folder is off the list once swept.
  EXPECT_FALSE(stdfs::exists(config / fs::kWriteFolderList));
}

// With no settings file there is no data folder to visit, and a missing config folder must not be
// created just to look into it.
TEST(Leftovers, NoSettingsMeansNoDataFolderAndNothingCreated) {
  const stdfs::path config = stdfs::path(std::getenv("HOME")) / "leftovers-fresh";
  stdfs::remove_all(config);
  EXPECT_EQ(sweep_leftover_temp_files(config, std::nullopt), 0u);
  EXPECT_FALSE(stdfs::exists(config));
}

}  // namespace
}  // namespace hfm::commands
