/*
 * Checks how a command's JSON arguments are decoded, how results and errors are encoded, and how
 * the table looks up names. Most cases register a small body under "cmd", take its runner from the
 * table and pass it to run(), which builds a Call over a new application state. The expected
 * strings are compared in full, so the wording of each rejection is part of what is tested.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/register.hpp"

namespace hfm::commands {
namespace {

// A small record with one required text and one optional text, enough to show a struct's name in a
// rejection and an absent field encoded as null.
struct Item {
  std::string modid;
  std::optional<std::string> note;
};
inline auto json_record(json::Tag<Item>) {
  return json::record<Item>("Item", json::field("modid", &Item::modid), json::field("note", &Item::note));
}

// Echoes the decoded argument back, so a case sees exactly what the body received.
template <class T>
CommandTable::Runner echo(const std::string& key) {
  // The table is destroyed on return, so the runner is copied out of it; the body captures key by
  // value because it outlives this call too.
  CommandTable t;
  t.add_sync("cmd", [key](Call& c) -> Result<T> { return c.arg<T>(key); });
  return t.find("cmd")->run;
}

// Every call gets a new handle and state, so no case sees what an earlier one left behind.
Outcome run(const CommandTable::Runner& r, const std::optional<std::string>& args) {
  auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
  Call call("cmd", args, handle);
  return r(call);
}

// One row of the table below: the runner fixes the type asked for, and ok decides whether expected
// is compared with the value or with the error.
struct ArgCase {
  const char* name;
  CommandTable::Runner runner;
  std::optional<std::string> args;  // nullopt: bytes payload
  bool ok;
  std::string expected;  // the encoded result, or the rejection
};

TEST(CommandArgs, DecodesEachTypeOrRejectsWithTheShellText) {
  const std::string inv = "invalid args `k` for command `cmd`: ";
  // The numbers sit at or beyond the edges of their types: 70000 exceeds the u16 maximum of 65535,
  // 4294967296 is one above the u32 maximum, and -9223372036854775808 is the lowest i64, which
  // must come back digit for digit. An optional turns a missing key, a null and a non-object such
  // as [1] into null, but a bytes payload is rejected even for an optional.
  const std::vector<ArgCase> cases = {
      {"text", echo<std::string>("k"), R"({"k":"a"})", true, R"("a")"},
      {"text missing", echo<std::string>("k"), "{}", false, inv + "command cmd missing required key k"},
      {"text null", echo<std::string>("k"), R"({"k":null})", false,
       inv + "invalid type: null, expected a string"},
      {"text given a number", echo<std::string>("k"), R"({"k":5})", false,
       inv + "invalid type: integer `5`, expected a string"},
      {"optional text missing", echo<std::optional<std::string>>("k"), "{}", true, "null"},
      {"optional text null", echo<std::optional<std::string>>("k"), R"({"k":null})", true, "null"},
      {"bool", echo<bool>("k"), R"({"k":true})", true, "true"},
      {"bool missing", echo<bool>("k"), "{}", false, inv + "command cmd missing required key k"},
      {"u16 zero", echo<std::uint16_t>("k"), R"({"k":0})", true, "0"},
      {"u16 too large", echo<std::uint16_t>("k"), R"({"k":70000})", false,
       inv + "invalid value: integer `70000`, expected u16"},
      {"u16 fraction", echo<std::uint16_t>("k"), R"({"k":8080.5})", false,
       inv + "invalid type: floating point `8080.5`, expected u16"},
      {"u16 negative", echo<std::uint16_t>("k"), R"({"k":-1})", false,
       inv + "invalid value: integer `-1`, expected u16"},
      {"u16 as string", echo<std::uint16_t>("k"), R"({"k":"80"})", false,
       inv + "invalid type: string \"80\", expected u16"},
      {"optional u16 missing", echo<std::optional<std::uint16_t>>("k"), R"({"other":1})", true, "null"},
      {"u32 max", echo<std::uint32_t>("k"), R"({"k":4294967295})", true, "4294967295"},
      {"u32 above max", echo<std::uint32_t>("k"), R"({"k":4294967296})", false,
       inv + "invalid value: integer `4294967296`, expected u32"},
      {"i64 list, empty", echo<std::vector<std::int64_t>>("k"), R"({"k":[]})", true, "[]"},
      {"i64 list", echo<std::vector<std::int64_t>>("k"), R"({"k":[-9223372036854775808,3]})", true,
       "[-9223372036854775808,3]"},
      {"i64 list missing", echo<std::vector<std::int64_t>>("k"), "{}", false,
       inv + "command cmd missing required key k"},
      {"text list with a number", echo<std::vector<std::string>>("k"), R"({"k":["a",1]})", false,
       inv + "invalid type: integer `1`, expected a string"},
      {"record", echo<Item>("k"), R"({"k":{"modid":"m","extra":1}})", true, R"({"modid":"m","note":null})"},
      {"record given a number", echo<Item>("k"), R"({"k":5})", false,
       inv + "invalid type: integer `5`, expected struct Item"},
      {"bytes payload", echo<std::string>("k"), std::nullopt, false,
       inv + "command cmd expected a value for key k but the IPC call used a bytes payload"},
      {"text that is not JSON is bytes", echo<std::optional<std::string>>("k"), "\x01\x02", false,
       inv + "command cmd expected a value for key k but the IPC call used a bytes payload"},
      {"arguments not an object", echo<std::optional<std::string>>("k"), "[1]", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = run(c.runner, c.args);
    // Must stop the test on a mismatch: the next line reads value() or error() according to c.ok,
    // which is only right when the outcome agrees. The message shows the text actually received.
    ASSERT_EQ(out.ok(), c.ok) << (out.ok() ? out.value() : out.error());
    EXPECT_EQ(c.ok ? out.value() : out.error(), c.expected);
  }
}

TEST(CommandArgs, FirstFailingKeyRejectsAndTheBodyDoesNotRun) {
  CommandTable t;
  bool ran = false;
  t.add_sync("cmd", [&](Call& c) -> Status {
    // HFM_TRY leaves the body at the first error. The input below also lacks "b", yet only "a" is
    // reported, because its argument is decoded first.
    HFM_TRY(auto a, c.arg<std::uint16_t>("a"));
    HFM_TRY(auto b, c.arg<bool>("b"));
    (void)a;
    (void)b;
    ran = true;
    return {};
  });
  Outcome out = run(t.find("cmd")->run, R"({"a":1.5})");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            "invalid args `a` for command `cmd`: invalid type: floating point `1.5`, expected u16");
  EXPECT_FALSE(ran);
  // The same runner succeeds once both keys decode; the unknown key "zzz" is ignored, and a Status
  // without a value is encoded as null.
  EXPECT_EQ(run(t.find("cmd")->run, R"({"a":1,"b":false,"zzz":[]})").value(), "null");
  EXPECT_TRUE(ran);
}

TEST(CommandTable, MatchesNamesExactly) {
  CommandTable t;
  register_all_commands(t);
  EXPECT_NE(t.find("get_settings"), nullptr);
  // Near misses by case, trailing space, one letter short, empty and one letter long: folding
  // case, trimming or matching by prefix would let one of them through.
  for (const char* near : {"Get_settings", "get_settings ", "get_setting", "", "get_settingsx"}) {
    EXPECT_EQ(t.find(near), nullptr) << near;
  }
  // A name already taken throws instead of replacing the registered command.
  EXPECT_THROW(t.add_sync("get_settings", [](Call&) -> Status { return {}; }), std::logic_error);
}

TEST(CommandTable, BodyErrorIsTheRejectionText) {
  CommandTable t;
  // Unlike a failed argument, an error from the body gets no "invalid args" prefix; its text
  // arrives unchanged.
  t.add_async("cmd", [](Call&) -> Result<std::string> { return err("Mod DB returned HTTP 500"); });
  EXPECT_TRUE(t.find("cmd")->async);
  Outcome out = run(t.find("cmd")->run, "{}");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Mod DB returned HTTP 500");
}

}  // namespace
}  // namespace hfm::commands
