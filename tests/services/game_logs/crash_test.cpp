/*
 * Checks how log text is turned into a crash report: which files are read, which mods are
 * suspected and how strongly, and what the user is advised to do. The tests write files with
 * chosen modification times into a Logs folder, hand analyze_logs that data folder and a list of
 * installed mods, and compare the report. Points add up per mod over tags, mentions and stack
 * lines, and they show here only through the confidence word and the order of the suspects.
 * Leftover files would change the result, so loops that run several cases empty the Logs folder
 * first.
 */
#include "services/game_logs/fixture.hpp"
#include "services/game_logs/game_logs.hpp"

namespace hfm::game_logs {
namespace {

using local_mods::LocalMod;

// Sets the four fields that come back in a suspect; the others keep their defaults.
LocalMod mod(std::string modid, std::string name, std::string filename, bool enabled = true) {
  LocalMod m;
  m.modid = std::move(modid);
  m.name = std::move(name);
  m.filename = std::move(filename);
  m.enabled = enabled;
  return m;
}

// Each copy ends with a line break, so results can be joined directly and n is the exact number of
// lines.
std::string lines(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text + "\n";
  return out;
}

// The general advice. It is expected even when no mod is suspected, but not in the rows that
// expect one of the more specific texts.
const std::string kTryDisabling =
    "Try disabling the top suspect mod(s) below and relaunching, or check if an updated version is available "
    "on Mod "
    "DB.";
// For logs that were read and held nothing of note; having no logs at all brings a different text.
const std::string kNoCrashes = "No crashes or fatal errors were found in your recent logs.";
const std::string kHarmony =
    "Harmony patching errors often happen when two mods patch the same game method or one mod is outdated.";
// Expected alone: where this text is given, the general advice is left out.
const std::string kMissingDependency =
    "A missing dependency or assembly was reported. Verify all required library mods are installed and "
    "enabled.";

// Files that give no mtime share one time stamp, so age plays a part only where a test sets it.
struct LogFile {
  std::string rel;
  std::string text;
  long mtime = 1'700'000'000;
};

// Since confidence is compared as a word, a change in the points shows only when it crosses a step
// or alters the order of suspects.
struct Case {
  const char* name;
  std::vector<LogFile> files;
  std::vector<LocalMod> installed;
  bool crash;
  std::string headline;
  std::vector<std::string> recommendations;
  // "modid confidence" per suspect, best first.
  std::vector<std::string> suspects;
};

// Adds nothing to DataFolder except a suite name of its own for these tests.
class CrashAnalysis : public DataFolder {};

TEST_F(CrashAnalysis, HeadlinesAdviceAndSuspects) {
  // The id is in lower case while the logs write [StonePaths], so matching has to ignore case.
  const LocalMod stone = mod("stonepaths", "Stone Paths", "StonePaths-1.2.zip");
  // Its id is too short to count as a mention, but AbcdThingsMod matches the name with the blanks
  // taken out. That one stack line gives 20 x 3 = 60 points, which is high.
  const LocalMod abcd = mod("abcd", "Abcd Things Mod", "a.zip");
  // A disabled mod is still reported when a stack line names it.
  const LocalMod big = mod("bigmodname", "Big Mod", "big.zip", false);
  const std::string error_then_filler = "[Error] Something broke\n" + lines(24, "filler");
  // In the last row t1 has only two bytes and adds nothing. t2x to t9x stand on both lines and
  // reach 20 points each. zzz stands on one line, has 10 and would be the ninth, so it is dropped
  // and the headline says 8.
  const Case cases[] = {
      {"tag and mention: 15 + 12",
       {{"client-main.log", "12:00 [Error] [StonePaths] Exception: thing failed\n"}},
       {stone},
       false,
       "No crash log found, but 1 mod logged errors",
       {kTryDisabling},
       {"stonepaths medium"}},
      {"fatal in a crash file: (35 + 12) x 3",
       {{"crash-2024.log", "[Fatal] [StonePaths] boom\n"}},
       {stone},
       true,
       "Crash detected \u2014 1 likely suspect (top: Stone Paths)",
       {kTryDisabling},
       {"stonepaths high"}},
      {"unmatched tag of three bytes, two bytes adds nothing",
       {{"client-main.log", "[Error] [abc] [ab] broke\n"}},
       {},
       false,
       "No crash log found, but 1 mod logged errors",
       {kTryDisabling},
       {"abc low"}},
      {"game markers and bracket texts with blanks are no tags",
       {{"server-main.log", "[Server] [Error] [Notification] [dotnet] [Render thread] failed\n"}},
       {},
       false,
       "No crash detected (1 error line found in recent logs)",
       {kTryDisabling},
       {}},
      {"two error lines",
       {{"client-main.log", "[Error] one\n[Error] two\n"}},
       {},
       false,
       "No crash detected (2 error lines found in recent logs)",
       {kTryDisabling},
       {}},
      {"a crash file without error lines",
       {{"crash/today.log", "the game went away\n"}},
       {},
       true,
       "Crash detected in game logs (no specific mod identified)",
       {kTryDisabling},
       {}},
      {"assembly line: missing dependency advice, no closing text",
       {{"client-main.log", "Could not load file or assembly 'Foo'\n"}},
       {},
       false,
       "No crash detected (1 error line found in recent logs)",
       {kMissingDependency},
       {}},
      {"harmony outside an error advises; assets/ outside one does not",
       {{"client-main.log", "Harmony ready\nloading assets/blocks.json\n"}},
       {},
       false,
       "All clear \u2014 no recent crashes or mod errors detected",
       {kHarmony},
       {}},
      {"stack line 25 lines after the error is searched",
       {{"client-main.log", error_then_filler + "   at BigModName.Patch()\n"}},
       {big},
       false,
       "No crash log found, but 1 mod logged errors",
       {kTryDisabling},
       {"bigmodname medium"}},
      {"stack line 26 lines after the error is not",
       {{"client-main.log", error_then_filler + "filler\n   at BigModName.Patch()\n"}},
       {big},
       false,
       "No crash detected (1 error line found in recent logs)",
       {kTryDisabling},
       {}},
      {"four-letter id is no mention; the name is, in a crash file: 20 x 3",
       {{"crash.log", "   at abcd.Run()\n   at AbcdThingsMod.Run()\n"}},
       {abcd},
       true,
       "Crash detected \u2014 1 likely suspect (top: Abcd Things Mod)",
       {kTryDisabling},
       {"abcd high"}},
      {"confidence steps: 10 low, 20 medium, 40 medium, 50 high",
       {{"client-main.log", lines(1, "[Error] [lowtag] x") + lines(2, "[Error] [midtag] x") +
                                lines(4, "[Error] [fourtag] x") + lines(5, "[Error] [hightag] x")}},
       {},
       false,
       "No crash log found, but 4 mods logged errors",
       {kTryDisabling},
       {"hightag high", "fourtag medium", "midtag medium", "lowtag low"}},
      {"nine suspects: the lowest is not reported",
       {{"client-main.log",
         "[Error] [t1] [t2x] [t3x] [t4x] [t5x] [t6x] [t7x] [t8x] [t9x]\n"
         "[Error] [t2x] [t3x] [t4x] [t5x] [t6x] [t7x] [t8x] [t9x] [zzz]\n"}},
       {},
       false,
       "No crash log found, but 8 mods logged errors",
       {kTryDisabling},
       {"t2x medium", "t3x medium", "t4x medium", "t5x medium", "t6x medium", "t7x medium", "t8x medium",
        "t9x medium"}},
  };
  for (const Case& c : cases) {
    // Files of the row before would be analysed along with the new ones and add their points.
    std::filesystem::remove_all(data_ / "Logs");
    for (const LogFile& f : c.files) log(f.rel, f.text, f.mtime);
    auto report = analyze_logs(data_, c.installed);
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error();
    EXPECT_EQ(report->crash_detected, c.crash) << c.name;
    EXPECT_EQ(report->headline, c.headline) << c.name;
    EXPECT_EQ(report->recommendations, c.recommendations) << c.name;
    std::vector<std::string> suspects;
    // One text per suspect lets a single comparison cover id, confidence, order and number.
    for (const CrashSuspect& s : report->suspects) suspects.push_back(s.modid + " " + s.confidence);
    EXPECT_EQ(suspects, c.suspects) << c.name;
  }
}

TEST_F(CrashAnalysis, SuspectRecordReasonsAndSamples) {
  const LocalMod stone = mod("StonePaths", "Stone Paths", "StonePaths-1.2.zip", false);
  // This line holds both a tag and a mention, so it gives two reasons but only one sample. The
  // blanks at its ends are gone from both the sample and the summary.
  log("client-main.log", "  12:00 [Error] [StonePaths] Exception: thing failed  \n");
  auto report = analyze_logs(data_, {stone});
  ASSERT_EQ(report->suspects.size(), 1u);
  // Refers into report, so it must not be used once report is assigned again further down.
  const CrashSuspect& s = report->suspects[0];
  // The id comes back in the mod's own spelling, not in lower case.
  EXPECT_EQ(s.modid, "StonePaths");
  EXPECT_EQ(s.mod_name, "Stone Paths");
  EXPECT_EQ(s.filename, "StonePaths-1.2.zip");
  EXPECT_EQ(s.enabled, false);
  EXPECT_EQ(s.reasons, (std::vector<std::string>{"Logged an error in client-main.log",
                                                 "Referenced in error message in client-main.log"}));
  EXPECT_EQ(s.sample_lines, std::vector<std::string>{"12:00 [Error] [StonePaths] Exception: thing failed"});
  EXPECT_EQ(report->exception_summary, "12:00 [Error] [StonePaths] Exception: thing failed");
  EXPECT_EQ(report->analyzed_files, std::vector<std::string>{"client-main.log"});

  // An unmatched tag has no file and no enabled state.
  log("client-main.log", "[Error] [abc] broke\n");
  // The second write replaced the old text, and with no installed mods the tag can match none. It
  // still makes a suspect, known only by the tag.
  report = analyze_logs(data_, {});
  ASSERT_EQ(report->suspects.size(), 1u);
  EXPECT_EQ(report->suspects[0].filename, std::nullopt);
  EXPECT_EQ(report->suspects[0].enabled, std::nullopt);
  EXPECT_EQ(report->suspects[0].reasons, std::vector<std::string>{"Logged [abc] error in client-main.log"});
}

TEST_F(CrashAnalysis, CapsOnReasonsSamplesAndSummaries) {
  const LocalMod m = mod("mymod", "My Mod", "mymod.zip");
  // Four different reasons from one file, a fifth from another; five different samples.
  log("crash-a.log", "[Error] [mymod] one\n[Fatal] [mymod] two\n   at mymod.Thing()\n[Error] [mymod] four\n",
      200);
  // The older time puts this file after crash-a.log, so its reason and its sample arrive when four
  // of each are already held.
  log("crash-b.log", "[Error] [mymod] five\n", 100);
  auto report = analyze_logs(data_, {m});
  ASSERT_EQ(report->suspects.size(), 1u);
  EXPECT_EQ(report->suspects[0].reasons.size(), 4u);
  // The last reason kept is from crash-a.log: the first four stay, and a later one does not push
  // them out.
  EXPECT_EQ(report->suspects[0].reasons.back(), "Appears in crash/error stack trace in crash-a.log");
  EXPECT_EQ(report->suspects[0].sample_lines.size(), 4u);

  // A sample holds at most 220 bytes and the summary 240, dots included. A line of 221 bytes
  // becomes 217 + 3 = 220 as a sample but stays whole as the summary; one of 241 bytes becomes 237
  // + 3 = 240 there.
  struct Cut {
    std::size_t bytes;
    std::size_t sample_bytes;   // kept before any "..."
    std::size_t summary_bytes;  // likewise
  } cuts[] = {{220, 220, 220}, {221, 217, 221}, {240, 217, 240}, {241, 217, 237}};
  for (const Cut& c : cuts) {
    std::string line = "[Error] [mymod] Exception: ";
    // Fills the line up to exactly c.bytes. The fixed start takes 27 bytes, so a smaller count
    // would wrap around in the unsigned subtraction.
    line += std::string(c.bytes - line.size(), 'z');
    std::filesystem::remove_all(data_ / "Logs");
    log("client-main.log", line + "\n");
    report = analyze_logs(data_, {m});
    const std::string& sample = report->suspects.at(0).sample_lines.at(0);
    // Equal numbers mean that nothing was cut, and then no dots may follow.
    EXPECT_EQ(sample, c.sample_bytes == c.bytes ? line : line.substr(0, c.sample_bytes) + "...") << c.bytes;
    EXPECT_EQ(*report->exception_summary,
              c.summary_bytes == c.bytes ? line : line.substr(0, c.summary_bytes) + "...")
        << c.bytes;
  }
}

TEST_F(CrashAnalysis, FileChoice) {
  // A missing Logs folder is not an error: a report comes back with its own headline and advice.
  auto report = analyze_logs(data_, {});
  EXPECT_EQ(report->headline, "No game logs found yet");
  EXPECT_EQ(
      report->recommendations,
      std::vector<std::string>{"Launch Hollowfen at least once to generate logs in HollowfenData/Logs."});

  // No main log and no crash file: the four newest of the listing.
  for (int i = 1; i <= 5; ++i) log("other" + std::to_string(i) + ".log", "x\n", 100 * i);
  // The times run from 100 for other1 to 500 for other5, so other1 is the one left out.
  report = analyze_logs(data_, {});
  EXPECT_EQ(report->analyzed_files,
            (std::vector<std::string>{"other5.log", "other4.log", "other3.log", "other2.log"}));
  EXPECT_EQ(report->recommendations, std::vector<std::string>{kNoCrashes});

  // Main logs: crash files first, then newest; blank files are not analysed.
  log("client-main.log", "x\n", 900);
  // By far the oldest file, yet it has to lead because its name marks it as a crash file.
  log("old-crash.log", "x\n", 10);
  // Newer than client-main.log, so it would stand ahead of it if blank files counted.
  log("server-main.txt", "   \n", 950);
  report = analyze_logs(data_, {});
  // The five other logs are still in the folder but are passed over now that a main log and a
  // crash file exist.
  EXPECT_EQ(report->analyzed_files, (std::vector<std::string>{"old-crash.log", "client-main.log"}));
}

}  // namespace
}  // namespace hfm::game_logs
