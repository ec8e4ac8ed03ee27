/*
 * Covers the file side of the game logs: checking a relative path, listing the Logs folder,
 * reading the end of a file, and refusing to be led outside by links. The path rules are tested on
 * text alone, while the DataFolder tests lay out real files and read them back. One test swaps a
 * name for a link through a hook that runs before the open. Another lists the folder from a child
 * process with fewer rights and gets the names back through a pipe.
 */
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "services/game_logs/fixture.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/read_seams.hpp"

namespace hfm::game_logs {
namespace {

namespace stdfs = std::filesystem;

// Both kinds of slash separate parts, blanks at the ends are cut, and a dot part is dropped in the
// middle but refused at the start. Extensions and reserved names ignore case. ".log" is refused
// because a leading dot belongs to the name and does not begin an extension.
TEST(LogPath, RulesOfWindowsPathsOnEveryPlatform) {
  const stdfs::path data = "/data";
  struct Case {
    const char* rel;
    const char* want;  // the path below /data/Logs, or the message
  } cases[] = {
      {"client-main.log", "client-main.log"},
      {"  client-main.log \t", "client-main.log"},
      {"sub\\a.txt", "sub/a.txt"},
      {"sub/a.txt", "sub/a.txt"},
      {"sub/./a.LOG", "sub/a.LOG"},
      {"", "Log path cannot be empty"},
      {"   ", "Log path cannot be empty"},
      {"C:\\x.log", "Log path must be relative"},
      {"\\\\server\\share\\x.log", "Log path must be relative"},
      {"..\\x.log", "Invalid log path"},
      {"\\x.log", "Invalid log path"},
      {"/x.log", "Invalid log path"},
      {"C:x.log", "Invalid log path"},
      {"./x.log", "Invalid log path"},
      {"a/../x.log", "Invalid log path"},
      {"CON.log", "Log path uses a reserved system name"},
      {"sub/lpt1.txt", "Log path uses a reserved system name"},
      {"bad\xff/x.log", "Invalid UTF-8 in log path"},
      {"a.json", "Log file must have a .log or .txt extension"},
      {"a.log.bak", "Log file must have a .log or .txt extension"},
      {".log", "Log file must have a .log or .txt extension"},
      {"a.logs", "Log file must have a .log or .txt extension"},
  };
  for (const Case& c : cases) {
    auto got = validate_log_path(data, c.rel);
    // Puts success and failure into one text: an accepted path relative to Logs with forward
    // slashes, or else the message.
    std::string text = got.ok() ? got->lexically_relative(data / "Logs").generic_string() : got.error();
    EXPECT_EQ(text, c.want) << "rel " << c.rel;
  }
  // A NUL inside the text (the table's C strings cannot carry one).
  EXPECT_EQ(validate_log_path(data, std::string("a\0b.log", 7)).error(), "Log path cannot be empty");
}

TEST_F(DataFolder, ListingCategoriesOrderAndLimits) {
  EXPECT_TRUE(list_log_files(data_)->empty());  // no Logs folder yet
  log("client-main.log", "c", 100);
  // The file name says server, but the folder it lies in makes it a crash file.
  log("crash-reports/server-main.log", "s", 100);
  log("Server-Debug.txt", "d", 200);
  // The newest file here, and still not listed because of its extension.
  log("notes.json", "n", 300);
  log("x/Misc.log", "B", 50);
  log("x/misc.LOG", "b", 50);
  log("1/2/3/deep.log", "depth 3", 10);
  // Folders are searched down to three levels below Logs; this file lies on the fourth.
  log("1/2/3/4/deeper.log", "depth 4", 10);
  // Neither this link nor the linked folder may show up; following the folder would list the files
  // of x twice.
  stdfs::create_symlink(data_ / "Logs/client-main.log", data_ / "Logs/linked.log");
  stdfs::create_directory_symlink(data_ / "Logs/x", data_ / "Logs/linked-folder");

  auto listed = list_log_files(data_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> got;
  for (const GameLogFile& f : *listed)
    got.push_back(f.rel_path + " " + f.category + (f.is_crash ? " crash" : ""));
  // Newest first; at equal times a crash file leads, and after that the path decides without
  // regard to case.
  const std::vector<std::string> want = {
      "Server-Debug.txt server",
      "crash-reports/server-main.log crash crash",  // same time: the crash file first
      "client-main.log client",
      // Equal when lower-cased: the listing's own order decides, so either may lead.
      (*listed)[3].rel_path + " other",
      (*listed)[4].rel_path + " other",
      "1/2/3/deep.log other",
  };
  EXPECT_EQ(got, want);
  const GameLogFile& first = (*listed)[0];
  EXPECT_EQ(first.filename, "Server-Debug.txt");
  EXPECT_EQ(first.size_bytes, 1u);
  // The time set as 200 seconds is reported in milliseconds.
  EXPECT_EQ(first.modified_ms, 200'000u);
}

TEST_F(DataFolder, ListingStopsAtThreeHundredFiles) {
  // Writes more files than the cap. Which of them are kept is not checked, only how many.
  for (int i = 0; i < 310; ++i) log("f" + std::to_string(i) + ".log", "x");
  EXPECT_EQ(list_log_files(data_)->size(), kMaxListedFiles);
}

TEST_F(DataFolder, ReadingTailsAndCounts) {
  const std::string big_line(1000, 'a');
  std::string exact(kViewerReadLimit, 'x');
  // An early line break makes a wrong cut visible: treated as a tail, the text would lose its
  // first 101 bytes.
  exact[100] = '\n';
  log("exact.log", exact);
  auto whole = read_log_file(data_, "exact.log");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_FALSE(whole->truncated);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(whole->content == exact);

  // One byte more: the tail starts after the first line break within the last 4 MiB.
  std::string over = "head\n" + std::string(kViewerReadLimit - 10, 'y') + "\nlast\n";
  // The parts are 5, limit - 10 and 6 bytes long, together limit + 1. The last limit bytes
  // therefore begin at "ead", the rest of that line is dropped, and the tail opens with the long y
  // line.
  log("over.log", over);
  auto tail = read_log_file(data_, "over.log");
  ASSERT_TRUE(tail.ok());
  EXPECT_TRUE(tail->truncated);
  // The size is that of the file, not of the part returned.
  EXPECT_EQ(tail->size_bytes, over.size());
  EXPECT_TRUE(tail->content == std::string(kViewerReadLimit - 10, 'y') + "\nlast\n") << tail->content.size();

  // A line break ends a line and does not open another, so "one" counts 1 with or without it.
  // Blank lines count, which makes the last row 3.
  struct Count {
    const char* text;
    std::uint64_t lines;
  } counts[] = {{"", 0}, {"one", 1}, {"one\n", 1}, {"one\r\ntwo", 2}, {"a\n\nb\n", 3}};
  for (const Count& c : counts) {
    log("count.log", c.text);
    EXPECT_EQ(read_log_file(data_, "count.log")->line_count, c.lines) << c.text;
  }

  log("sub/a.txt", "sub\n");
  EXPECT_EQ(read_log_file(data_, "sub\\a.txt")->rel_path, "sub/a.txt");
  EXPECT_EQ(read_log_file(data_, " sub/a.txt ")->content, "sub\n");
  // The message repeats the path as it was passed in, blanks included.
  EXPECT_EQ(read_log_file(data_, " missing.log ").error(), "Log file not found:  missing.log ");
  log("bad.log", "ok \xff end");
  // The invalid byte is replaced by U+FFFD, three bytes in UTF-8, and the text around it survives.
  EXPECT_EQ(read_log_file(data_, "bad.log")->content, "ok \xEF\xBF\xBD end");
}

TEST(ReadFileTail, TakesNoMoreThanTheLimitFromAGrowingSource) {
  // /dev/zero reports size 0 and never ends: a read "to the end" would never stop.
  auto tail = read_file_tail("/dev/zero", 65536);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(tail->text.size(), 65536u);
  // The flag stays false although the source has more to give.
  EXPECT_FALSE(tail->truncated);
}

TEST_F(DataFolder, LinkedFileInsideLogsIsRefused) {
  stdfs::create_directories(data_ / "Logs");
  std::ofstream(data_ / "outside.log") << "secret";
  // The link lies inside Logs and its target outside, so a check of the path text alone would
  // accept it.
  stdfs::create_symlink(data_ / "outside.log", data_ / "Logs/inside.log");
  EXPECT_FALSE(read_log_file(data_, "inside.log").ok());
}

TEST_F(DataFolder, ANameThatTurnsIntoALinkIsNotReadThroughIt) {
  std::ofstream(data_ / "outside.log") << "secret";
  log("sub/flip.log", "plain");
  stdfs::create_directories(data_ / "elsewhere");
  std::ofstream(data_ / "elsewhere/flip.log") << "secret";
  struct Case {
    const char* name;
    std::function<void()> flip;
  } cases[] = {
      {"the file",
       [&] {
         stdfs::remove(data_ / "Logs/sub/flip.log");
         stdfs::create_symlink(data_ / "outside.log", data_ / "Logs/sub/flip.log");
       }},
      {"its folder",
       [&] {
         stdfs::remove_all(data_ / "Logs/sub");
         stdfs::create_symlink(data_ / "elsewhere", data_ / "Logs/sub");
       }},
  };
  for (const Case& c : cases) {
    // Has to come before the write: opening a file for writing follows links, so a link left by
    // the round before would send "plain" into the outside file. remove_all deletes the link
    // itself, not its target.
    stdfs::remove_all(data_ / "Logs/sub");
    log("sub/flip.log", "plain");
    seams::set_before_log_open(c.flip);
    auto got = read_log_file(data_, "sub/flip.log");
    // Cleared right after the read, as the hook refers to this test's data and would otherwise
    // stay set for later reads.
    seams::set_before_log_open({});
    // A failure and the old text are both accepted; only the content behind the link is not.
    EXPECT_FALSE(got.ok() && got->content == "secret") << c.name;
  }
}

TEST_F(DataFolder, AnUnreadableSubfolderIsSkipped) {
  log("client-main.log", "a");
  log("locked/hidden.log", "b");
  log("open/server.log", "c");
  // The listing runs as a user that may not read the locked folder (root reads all):
  // every other folder from the test's home down is opened to it.
  const stdfs::path home = std::getenv("HOME");
  for (stdfs::path p = data_ / "Logs/open";; p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
    // Tested after the chmod, so home itself is opened too. The second condition ends the walk at
    // the root folder.
    if (p == home || p == p.parent_path()) break;
  }
  ::chmod((data_ / "Logs/locked").c_str(), 0700);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, so it runs no teardown and does not delete the folder the
  // parent still needs.
  if (child == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Status 2 tells the parent that the switch failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto listed = list_log_files(data_);
    // An error travels through the pipe as text as well, so it shows up in the final comparison.
    std::string out = listed.ok() ? "" : "error: " + listed.error();
    if (listed.ok())
      for (const auto& f : *listed) out += f.rel_path + "\n";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // read returns 0 only once no write end is open, so the parent has to close its own before this
  // loop. Reading ahead of waitpid keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "client-main.log\nopen/server.log\n");
}

}  // namespace
}  // namespace hfm::game_logs
