/*
 * Checks the JSON text form of a focus record, in both directions: `encode` gives compact text,
 * and `decode` gives either a record or a string saying why the text is not one. Expected times
 * are written in Unix seconds through `unixTime` and `unixSeconds`, while the JSON counts from
 * 2001, so the offset of 978307200 shows up throughout. Tests that expect success go through
 * `decoded`, which turns an error into a test failure; tests of refusals call `decode` directly
 * and look at the message. The second suite covers the members that name the record's writer, and
 * relies on the same helper.
 */
#include "storage/FocusAppInfo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace corvane {

// Readable failure messages.
[[maybe_unused]] static void PrintTo(const FocusAppInfo& info, std::ostream* out) {
  *out << info.encode();
}

namespace {

Date unixTime(double seconds) {
  return Date{std::chrono::duration<double>(seconds)};
}

// The count is returned without a conversion, so this gives seconds only as long as the period of
// `Date` is one second.
double unixSeconds(const Date& date) {
  return date.time_since_epoch().count();
}

// Unwraps a result that should be a record. A function that returns a value cannot use the ASSERT
// macros, so an error is recorded with ADD_FAILURE and an empty record is returned; the caller
// runs on, and its own comparisons may then fail too.
FocusAppInfo decoded(const std::string& json) {
  auto result = FocusAppInfo::decode(json);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "decoding " << json << " failed: " << *error;
    return {};
  }
  return std::get<FocusAppInfo>(result);
}

// Each expected value is the timestamp plus 978307200: 1.5 gives 978307201.5, and -0.75 gives
// 978307199.25, a moment before 2001.
TEST(FocusAppInfoTest, TimestampCountsSecondsSince2001) {
  const struct {
    const char* timestamp;
    double unixSeconds;
  } cases[] = {
      {"0", 978307200.0},    // 2001-01-01T00:00:00Z
      {"0.0", 978307200.0},  //
      {"-978307200", 0.0},   // 1970-01-01T00:00:00Z
      {"1.5", 978307201.5},  // the fraction is kept
      {"700000000.25", 1678307200.25},
      {"731000000", 1709307200.0},  // an integer is a number like any other
      {"-0.75", 978307199.25},
      {"7e8", 1678307200.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    // The timestamp is pasted in as text, not formatted from a number, so that the parser meets
    // each spelling as it stands: "0" and "0.0", or "7e8" with its exponent.
    const auto info = decoded(std::string(R"({"bundleIdentifier":"a","name":"b","timestamp":)") +
                              c.timestamp + "}");
    EXPECT_DOUBLE_EQ(unixSeconds(info.timestamp), c.unixSeconds);
  }
}

TEST(FocusAppInfoTest, EncodesCompactJsonInMemberOrder) {
  const FocusAppInfo info{"org.mozilla.firefox", "Firefox", unixTime(978307200.5)};
  // Comparing the whole text fixes the member order, the absence of spaces and the way the number
  // is written: 978307200.5 - 978307200 = 0.5.
  EXPECT_EQ(info.encode(),
            R"({"bundleIdentifier":"org.mozilla.firefox","name":"Firefox","timestamp":0.5})");
}

TEST(FocusAppInfoTest, EncodesTimestampFromUnixTime) {
  // 1700000000.125 - 978307200 = 721692800.125. The fraction is a power of two, so a double holds
  // it exactly and the text has no rounding tail.
  const FocusAppInfo info{"a", "b", unixTime(1700000000.125)};
  EXPECT_EQ(info.encode(), R"({"bundleIdentifier":"a","name":"b","timestamp":721692800.125})");
}

TEST(FocusAppInfoTest, RoundTrips) {
  // Includes times before 2001, which are written as negative numbers (Unix time 0 becomes
  // -978307200), text that needs JSON escapes, characters of several bytes, and empty strings,
  // which are valid values and not the same as missing members.
  const FocusAppInfo cases[] = {
      {"org.mozilla.firefox", "Firefox", unixTime(978307200.0)},
      {"org.corvane.corvane-app", "Corvane", unixTime(1712345678.987654)},
      {"unknown", "unknown", unixTime(0.0)},
      {"com.example.quote", "Say \"hi\"\\\n\ttab", unixTime(1e9)},
      {"org.example.émoji", "Ünïcødé 🦊 名前", unixTime(2e9 + 0.001)},
      {"", "", unixTime(-1e6)},
  };
  for (const auto& info : cases) {
    SCOPED_TRACE(info.encode());
    EXPECT_EQ(decoded(info.encode()), info);
  }
}

TEST(FocusAppInfoTest, EncodedTextIsUtf8WithoutEscapes) {
  const FocusAppInfo info{"org.example.app", "Ünïcødé", unixTime(978307200.0)};
  EXPECT_NE(info.encode().find("\"name\":\"Ünïcødé\""), std::string::npos) << info.encode();
}

TEST(FocusAppInfoTest, EncodesInvalidUtf8AsReplacementCharacters) {
  // \xff cannot occur in UTF-8, and \xc3 opens a two-byte character that \x28, a plain "(", does
  // not complete. Each bad byte becomes U+FFFD (EF BF BD) and the "(" stays. Without the
  // replacement the record could not be read back, as `decode` refuses invalid UTF-8.
  const FocusAppInfo info{"org.example.\xff", "bad \xc3\x28 name", unixTime(978307210.0)};
  const auto decodedInfo = decoded(info.encode());
  EXPECT_EQ(decodedInfo.desktopId, "org.example.\xEF\xBF\xBD");
  EXPECT_EQ(decodedInfo.name, "bad \xEF\xBF\xBD( name");
  EXPECT_DOUBLE_EQ(unixSeconds(decodedInfo.timestamp), 978307210.0);
}

TEST(FocusAppInfoTest, AcceptsAnyMemberOrderAndIgnoresOtherMembers) {
  const char* cases[] = {
      R"({"timestamp":12.5,"name":"Mail","bundleIdentifier":"org.gnome.Evolution"})",
      R"({"name":"Mail","timestamp":12.5,"bundleIdentifier":"org.gnome.Evolution"})",
      R"({"bundleIdentifier":"org.gnome.Evolution","name":"Mail","timestamp":12.5,"pid":42})",
      R"({"extra":{"nested":[1,2]},"bundleIdentifier":"org.gnome.Evolution","name":"Mail",)"
      R"("timestamp":12.5,"note":null})",
      " \n {\"bundleIdentifier\" : \"org.gnome.Evolution\",\n \"name\":\"Mail\", "
      "\"timestamp\" : 1.25e1 } \n",
  };
  // 12.5 and 1.25e1 are the same number, and 978307200 + 12.5 = 978307212.5.
  const FocusAppInfo expected{"org.gnome.Evolution", "Mail", unixTime(978307212.5)};
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(decoded(json), expected);
  }
}

// The workspace travels with the record where the desktop says it; an earlier Corvane reads
// such a record as before, and a member it cannot use leaves the record whole, without one.
TEST(FocusAppInfoTest, TheWorkspaceIsAnOptionalMember) {
  // The fourth value is the agent. A record that has one is also written with its "sight", which
  // is why both stand before the workspace in the text below.
  FocusAppInfo onThree{"org.gnome.Evolution", "Mail", unixTime(978307212.5), "ab"};
  onThree.workspace = 3;
  onThree.workspaceName = "Work \u00e9";
  const std::string text = onThree.encode();
  EXPECT_EQ(text, R"({"bundleIdentifier":"org.gnome.Evolution","name":"Mail","timestamp":12.5,)"
                  R"("agent":"ab","sight":"watching","workspace":3,"workspaceName":)"
                  "\"Work \u00e9\"}");
  EXPECT_EQ(decoded(text), onThree);
  EXPECT_EQ(onThree.debugDescription(), "org.gnome.Evolution - Mail on workspace 3 (Work \u00e9)");
  struct Case {
    const char* json;
    int workspace;
    const char* name;
  };
  // A workspace that is not a positive number reads as 0, meaning none, and its name is dropped
  // with it: 0 with "X" gives 0 and "". A name of the wrong type costs only the name, so workspace
  // 1 stays. The record decodes in every row, unlike one with a wrong "agent", "sight" or "why".
  const Case cases[] = {
      {R"({"bundleIdentifier":"a","name":"A","timestamp":1,"workspace":2})", 2, ""},
      {R"({"bundleIdentifier":"a","name":"A","timestamp":1,"workspace":"2"})", 0, ""},
      {R"({"bundleIdentifier":"a","name":"A","timestamp":1,"workspace":0,"workspaceName":"X"})", 0,
       ""},
      {R"({"bundleIdentifier":"a","name":"A","timestamp":1,"workspace":-4})", 0, ""},
      {R"({"bundleIdentifier":"a","name":"A","timestamp":1,"workspace":1,"workspaceName":7})", 1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto info = decoded(c.json);
    EXPECT_EQ(info.workspace, c.workspace);
    EXPECT_EQ(info.workspaceName, c.name);
  }
  // By number or by name, and never where the desktop did not say.
  EXPECT_TRUE(onThree.onWorkspace("3"));
  EXPECT_TRUE(onThree.onWorkspace("Work \u00e9"));
  // A number matches only as it is normally written, so "03" is not workspace 3, and names are
  // compared with case.
  EXPECT_FALSE(onThree.onWorkspace("03"));
  EXPECT_FALSE(onThree.onWorkspace("work \u00e9"));
  // With no workspace set, the fields hold 0 and an empty name. Asking for "0" or "" must still
  // not match, or a rule for such a value would apply to records that name no workspace.
  const FocusAppInfo nowhere{"a", "A", unixTime(0)};
  EXPECT_FALSE(nowhere.onWorkspace("0"));
  EXPECT_FALSE(nowhere.onWorkspace(""));
}

TEST(FocusAppInfoTest, UnknownIsAnOrdinaryRecord) {
  const auto info = decoded(R"({"bundleIdentifier":"unknown","name":"unknown","timestamp":3})");
  EXPECT_EQ(info.desktopId, "unknown");
  EXPECT_EQ(info.name, "unknown");
  EXPECT_EQ(info.debugDescription(), "unknown - unknown");
}

TEST(FocusAppInfoTest, DebugDescriptionIsIdentifierAndName) {
  const FocusAppInfo info{"org.mozilla.firefox", "Firefox", unixTime(0)};
  EXPECT_EQ(info.debugDescription(), "org.mozilla.firefox - Firefox");
}

TEST(FocusAppInfoTest, ReportsWhyTextIsNotARecord) {
  // An array, so that `sizeof` gives its full length; the last row takes one off for the
  // terminator. Built from a plain pointer, the string would end at the NUL inside it and test a
  // truncated text instead.
  static constexpr char kWithNul[] =
      "{\"bundleIdentifier\":\"a\0\",\"name\":\"b\",\"timestamp\":1}";
  const struct {
    const char* name;
    std::string json;
    // A fragment of the message: the member at fault, or the kind of failure where no single
    // member is to blame. 1e400 is well-formed JSON but larger than a double can hold, hence
    // "overflow".
    const char* descriptionContains;
  } cases[] = {
      {"ISO 8601 timestamp",
       R"({"bundleIdentifier":"a","name":"b","timestamp":"2024-03-01T14:05:09Z"})", "timestamp"},
      {"missing name", R"({"bundleIdentifier":"a","timestamp":1})", "name"},
      {"missing desktopId", R"({"name":"b","timestamp":1})", "bundleIdentifier"},
      {"missing timestamp", R"({"bundleIdentifier":"a","name":"b"})", "timestamp"},
      {"name of wrong type", R"({"bundleIdentifier":"a","name":7,"timestamp":1})", "name"},
      {"bundleIdentifier null", R"({"bundleIdentifier":null,"name":"b","timestamp":1})",
       "bundleIdentifier"},
      {"timestamp boolean", R"({"bundleIdentifier":"a","name":"b","timestamp":true})", "timestamp"},
      {"timestamp null", R"({"bundleIdentifier":"a","name":"b","timestamp":null})", "timestamp"},
      {"timestamp out of range", R"({"bundleIdentifier":"a","name":"b","timestamp":1e400})",
       "overflow"},
      {"member names are case-sensitive", R"({"BundleIdentifier":"a","name":"b","timestamp":1})",
       "bundleIdentifier"},
      {"array", R"([{"bundleIdentifier":"a","name":"b","timestamp":1}])", "object"},
      {"string", R"("org.mozilla.firefox")", "object"},
      {"number", "42", "object"},
      {"not JSON", "org.mozilla.firefox - Firefox", "parse error"},
      {"truncated", R"({"bundleIdentifier":"a","name":"b","timest)", "parse error"},
      {"empty", "", "parse error"},
      {"trailing garbage", R"({"bundleIdentifier":"a","name":"b","timestamp":1} x)", "parse error"},
      {"invalid UTF-8", "{\"bundleIdentifier\":\"a\xff\",\"name\":\"b\",\"timestamp\":1}",
       "parse error"},
      {"unescaped NUL", std::string(kWithNul, sizeof kWithNul - 1), "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = FocusAppInfo::decode(c.json);
    // Has to stop the test, since `std::get` below throws if the text decoded to a record after
    // all. The rows after a failing one are then not run.
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    const auto& description = std::get<std::string>(result);
    EXPECT_NE(description.find(c.descriptionContains), std::string::npos) << description;
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The rows are the three shapes a record takes: without an agent it has only the three basic
// members; with one it adds the agent and "watching"; and `unseenBy` leaves the identifier and
// name empty and adds "unseen" with the reason. The empty strings are still written, because a
// reader that knows only the basic members requires them.
TEST(FocusAppInfoWriterTest, NamesItsWriterBesideTheMembersEarlierVersionsRead) {
  const Date half{std::chrono::duration<double>(978307200.5)};
  const struct {
    FocusAppInfo info;
    const char* json;
  } cases[] = {
      {{"a", "b", half}, R"({"bundleIdentifier":"a","name":"b","timestamp":0.5})"},
      {{"a", "b", half, "0123456789abcdef0123456789abcdef"},
       R"({"bundleIdentifier":"a","name":"b","timestamp":0.5,)"
       R"("agent":"0123456789abcdef0123456789abcdef","sight":"watching"})"},
      {FocusAppInfo::unseenBy("0123456789abcdef0123456789abcdef", "GNOME Shell is not running",
                              half),
       R"({"bundleIdentifier":"","name":"","timestamp":0.5,)"
       R"("agent":"0123456789abcdef0123456789abcdef","sight":"unseen",)"
       R"("why":"GNOME Shell is not running"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.info.encode(), c.json);
    EXPECT_EQ(decoded(c.json), c.info);
    // What an earlier version reads: the three members, of their types, the rest ignored.
    const auto json = nlohmann::json::parse(c.info.encode());
    EXPECT_TRUE(json.at("bundleIdentifier").is_string());
    EXPECT_TRUE(json.at("name").is_string());
    EXPECT_TRUE(json.at("timestamp").is_number());
  }
}

TEST(FocusAppInfoWriterTest, WrongWriterMembersAreRefused) {
  // Ends in a comma; each row supplies one more member and the closing brace. The basic members
  // are valid, so the refusal can only come from the added one.
  const std::string base = R"({"bundleIdentifier":"a","name":"b","timestamp":1,)";
  const struct {
    const char* members;
    const char* error;
  } cases[] = {
      {R"("agent":5})", "type mismatch for key 'agent': expected string, found number"},
      {R"("sight":true})", "type mismatch for key 'sight': expected string, found boolean"},
      {R"("sight":"blind"})", "unknown value for key 'sight': blind"},
      {R"("why":null})", "type mismatch for key 'why': expected string, found null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    const auto result = FocusAppInfo::decode(base + c.members);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

}  // namespace
}  // namespace corvane
