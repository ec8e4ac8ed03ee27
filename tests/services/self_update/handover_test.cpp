// The hand-over run for real: the script waits for a dummy parent, swaps a dummy install
// for the unpacked release and starts it; a failing step leaves the old install whole.
#include <gtest/gtest.h>

#include "foundation/zip/io.hpp"
#include "foundation/zip/writer.hpp"
#include "services/self_update/handover_fixture.hpp"

namespace hfm::self_update::test {
namespace {

using std::chrono_literals::operator""ms;

fsys::path stage_zip(const fsys::path& base, const fsys::path& zip) {
  auto stage = create_staging_dir(base);
  if (!stage.ok()) throw std::runtime_error(stage.error());
  fsys::copy_file(zip, stage.value() / "update.zip");
  return stage.value();
}

TEST_F(HandOverTest, WaitsForTheParentSwapsAndStartsTheNewVersion) {
  const fsys::path stage = stage_zip(tmp_.path() / "base", package_release(tmp_.path(), "1.3.0"));
  ASSERT_TRUE(hand_over(stage, stage / "update.zip", self()).ok());
  EXPECT_FALSE(fsys::exists(stage / "update.zip"));

  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5") << "swapped while the parent ran";
  EXPECT_EQ(started(), "");

  parent_.end();
  ASSERT_TRUE(wait_started("1.3.0")) << started();
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.3.0");
  EXPECT_TRUE(wait_until([&] { return !fsys::exists(stage); })) << "staging folder left behind";
  EXPECT_EQ(swap_leftovers(), 0);
}

TEST_F(HandOverTest, AFailingUnpackLeavesTheOldInstallWorking) {
  const fsys::path stage = stage_zip(tmp_.path() / "base", package_release(tmp_.path(), "1.3.0"));
  ASSERT_TRUE(hand_over(stage, stage / "update.zip", self()).ok());
  // The unpacked executable is spoilt before the script gets to it.
  write_text(stage / "HFM-update" / "hollowfen-mod-manager", "#!/bin/sh\n");

  parent_.end();
  ASSERT_TRUE(wait_started("1.2.5")) << started();
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
  EXPECT_TRUE(fsys::exists(stage)) << "a failed attempt keeps its staging folder";
  EXPECT_EQ(swap_leftovers(), 0);
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files,
                     std::uint32_t link_entry = ~0u) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    zip::EntryOptions o;
    o.version_made_by = (3 << 8) | 20;  // Unix host
    o.external_attributes = (i == link_entry ? 0120777u : 0100755u) << 16;
    if (!w.add_entry(files[i].first, files[i].second, o).ok()) throw std::runtime_error("zip");
  }
  if (!w.finish().ok()) throw std::runtime_error("zip");
  return sink.take();
}

TEST_F(HandOverTest, ArchivesThatCannotBeInstalledFailBeforeTheApplicationEnds) {
  const std::string elf = read_text(HFM_FAKE_APP);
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
    Status st = hand_over(stage.value(), stage.value() / "update.zip", self());
    ASSERT_FALSE(st.ok()) << c.what;
    if (c.message) {
      EXPECT_EQ(st.error(), c.message) << c.what;
    } else {
      EXPECT_TRUE(st.error().starts_with("Failed to read update archive: ")) << st.error();
    }
    EXPECT_TRUE(fsys::exists(stage.value() / "update.zip")) << c.what;
    EXPECT_FALSE(fsys::exists(stage.value() / "apply-update.sh")) << c.what;
  }
  EXPECT_FALSE(fsys::exists(tmp_.path() / "evil"));

  auto stage = create_staging_dir(tmp_.path() / "base");
  ASSERT_TRUE(stage.ok());
  Status unwritable = hand_over(stage.value(), stage.value() / "update.zip",
                                {parent_.pid(), tmp_.path() / "gone" / "app" / "hollowfen-mod-manager"});
  EXPECT_EQ(unwritable.error(),
            "Cannot install the update: the folder " + (tmp_.path() / "gone").string() + " is not writable");
  parent_.end();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(started(), "");
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
}

}  // namespace
}  // namespace hfm::self_update::test
