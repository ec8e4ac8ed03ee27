/*
 * Checks ensure_path_within, which decides whether a target path stays inside a base folder
 * without passing through a link. The fixture lays out a real tree: a base with a subfolder, a
 * plain file and two links, a folder beside the base, and a link that leads to the base itself.
 * Accepted targets need not exist, but the base must, and refusals are compared with their full
 * message.
 */
#include "foundation/fs/path_guard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

namespace stdfs = std::filesystem;

class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(base / "sub");
    stdfs::create_directories(outside);
    test::write_text(base / "file.txt", "x");
    // This link stays inside the base, so its refusal shows that links are refused for being
    // links, not for where they lead.
    stdfs::create_directory_symlink(base / "sub", base / "inner_link");
    stdfs::create_directory_symlink(outside, base / "outer_link");
    stdfs::create_directory_symlink(base, dir.path() / "base_link");
  }
  // Must stay the first member: the initialisers of base and outside call dir.path(), and members
  // are initialised in declaration order.
  test::TempDir dir;
  stdfs::path base = dir.path() / "base";
  stdfs::path outside = dir.path() / "outside";
};

TEST_F(PathGuardTest, AcceptsTargetsInsideTheBase) {
  const stdfs::path targets[] = {
      base,
      base / "sub" / "x.zip",
      base / "new" / "deeper" / "file.json",
      base / "sub" / ".." / "y.zip",
      // The base itself is not examined, so a base reached through a link is fine.
      dir.path() / "base_link" / "sub" / "z.zip",
  };
  for (const auto& t : targets) {
    // A target spelled through base_link is checked against the base spelled the same way, so that
    // both share one prefix.
    auto base_for = t.string().find("base_link") != std::string::npos ? dir.path() / "base_link" : base;
    auto r = ensure_path_within(base_for, t);
    EXPECT_TRUE(r.ok()) << t << ": " << r.error();
  }
}

TEST_F(PathGuardTest, RefusesEscapesLinksAndUnreadablePaths) {
  struct Case {
    // The message names the offending link, not the whole target: for inner_link/x.zip it ends at
    // inner_link. In new/../../outside/x the first ".." returns to the base and the second leaves
    // it.
    stdfs::path target;
    std::string message;
  } const cases[] = {
      {base / "inner_link" / "x.zip", "Symlinks are not allowed: " + (base / "inner_link").string()},
      {base / "inner_link", "Symlinks are not allowed: " + (base / "inner_link").string()},
      {base / "outer_link" / "new" / "x", "Symlinks are not allowed: " + (base / "outer_link").string()},
      {base / ".." / "outside" / "x.zip", "Path escapes target directory"},
      {outside / "x.zip", "Path escapes target directory"},
      // Nothing of these exists: containment must still hold by the components.
      {"nowhere/x.zip", "Path escapes target directory"},
      {base / "new" / ".." / ".." / "outside" / "x", "Path escapes target directory"},
      {base / "file.txt" / "x",
       "Failed to inspect path " + (base / "file.txt" / "x").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    auto r = ensure_path_within(base, c.target);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error(), c.message) << c.target;
  }
}

TEST_F(PathGuardTest, MissingBaseCannotBeResolved) {
  // This folder is never created, so the base fails to resolve even though the target is plainly
  // below it.
  const auto missing = dir.path() / "missing";
  auto r = ensure_path_within(missing, missing / "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to resolve base directory " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace hfm::fs
