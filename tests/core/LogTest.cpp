/*
 * Checks the log by sending lines through a `Log`, reading its file back and comparing the text. A
 * call to `log` queues a line, and `flush`, a started writer or the destructor brings it to the
 * file, so a test reads the file after one of these. `fileLines` cuts the file at CR LF and
 * `entries` checks and removes the timestamps, which lets the expected values leave the time out.
 * The fixture gives a test a directory of its own under the test home; the last test looks at the
 * process's shared log instead.
 */
#include "Log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::testHome;

// Ordered from lowest to highest. The name test pairs this array with its own by index, and the
// filter test logs in this order, so a level added here needs its place in both.
constexpr std::array kLevels = {Log::Level::trace,   Log::Level::debug,   Log::Level::info,
                                Log::Level::notice,  Log::Level::warning, Log::Level::error,
                                Log::Level::critical};
// Group 1 is what follows the timestamp: "2020-01-01T00:00:00Z - DEBUG: earlier run" gives "DEBUG:
// earlier run". The final Z is required, so a time with an offset does not match.
const std::regex kTimestampedLine(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z - (.*)$)");
const char* const kFallback = "fallback to .debug log level";

// Gives the mode with the set-id and sticky bits. A file that cannot be examined gives 0, which
// differs from the modes expected here, so a missing file fails the comparison.
mode_t permissions(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

/// The file's lines split at CR LF; a line without its CR LF fails the test.
std::vector<std::string> fileLines(const fs::path& file) {
  // An empty file gives no lines. "a\r\nb\r\n" is cut at 1 and again at 4; `start` moves from 0 to
  // 3 to 6, the size, and the loop ends with {"a", "b"}.
  const std::string content = readFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const auto end = content.find("\r\n", start);
    // Without the break, `end + 2` would wrap around from npos to 1 and the loop would read the
    // same text again.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << content.substr(start);
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

/// The lines with their timestamps checked and cut off; the fallback line stays as it is.
std::vector<std::string> entries(const fs::path& file) {
  std::vector<std::string> result;
  for (const auto& line : fileLines(file)) {
    std::smatch match;
    // The fallback line is written without a timestamp, so it has to be compared before the
    // expression, which would reject it as malformed.
    if (line == kFallback) {
      result.push_back(line);
    } else if (std::regex_match(line, match, kTimestampedLine)) {
      // The match only points into `line`; pushing it makes the string that outlives this pass.
      result.push_back(match[1]);
    } else {
      ADD_FAILURE() << "malformed line: " << line;
    }
  }
  return result;
}

// The directory is named after the running test, so tests of this fixture do not meet in one file.
// Removing it before the test as well as after clears what an aborted run left, which matters
// because the log appends to an existing file.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = testHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(directory);
    fs::create_directories(directory);
  }
  void TearDown() override { fs::remove_all(directory); }

  fs::path directory;
};

// Covers both directions of the mapping for the seven levels. The lookup is exact: another case, a
// space at either end, a shortened name or an empty one gives no level.
TEST(LogLevelTest, NamesAreTheLowerCaseRawValues) {
  const std::array<const char*, 7> names = {"trace",   "debug", "info",    "notice",
                                            "warning", "error", "critical"};
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    EXPECT_EQ(levelName(kLevels[i]), names[i]);
    EXPECT_EQ(levelFromName(names[i]), kLevels[i]);
  }
  for (const char* other : {"DEBUG", "Debug", " debug", "debug ", "verbose", "", "warn"}) {
    EXPECT_EQ(levelFromName(other), std::nullopt) << other;
  }
  // The threshold depends on the order of the enumerators, so two neighbouring pairs are compared,
  // one at each end.
  EXPECT_LT(Log::Level::trace, Log::Level::debug);
  EXPECT_LT(Log::Level::error, Log::Level::critical);
}

// Logs one line at each level under each configuration and compares the whole file, so a line too
// many fails as well as one too few.
TEST_F(LogTest, FiltersByTheConfiguredLevel) {
  using Lines = std::vector<std::string>;
  const Lines fromDebug = {"DEBUG: debug",     "INFO: info",   "NOTICE: notice",
                           "WARNING: warning", "ERROR: error", "CRITICAL: critical"};
  Lines fromTrace = fromDebug;
  fromTrace.insert(fromTrace.begin(), "TRACE: trace");
  // Every call writes the fallback line first; a trace call writes only that line.
  const Lines fallback = {kFallback,           kFallback, "DEBUG: debug",   kFallback,
                          "INFO: info",        kFallback, "NOTICE: notice", kFallback,
                          "WARNING: warning",  kFallback, "ERROR: error",   kFallback,
                          "CRITICAL: critical"};
  // `hasConfig` tells a log whose level was never set from one that was set to no value; both let
  // debug and above through. The lists are cut from `fromDebug` by position: for notice, `begin()
  // + 2` skips DEBUG and INFO and leaves four lines. An unknown name works as debug but announces
  // itself at each call, so seven calls give 7 fallback lines and 6 entries, 13 in all.
  const struct {
    const char* what;
    bool hasConfig;
    std::optional<std::string> logLevel;
    Lines expected;
  } cases[] = {
      {"no configuration yet", false, std::nullopt, fromDebug},
      {"no logLevel", true, std::nullopt, fromDebug},
      {"trace", true, "trace", fromTrace},
      {"debug", true, "debug", fromDebug},
      {"info", true, "info", Lines(fromDebug.begin() + 1, fromDebug.end())},
      {"notice", true, "notice", Lines(fromDebug.begin() + 2, fromDebug.end())},
      {"warning", true, "warning", Lines(fromDebug.begin() + 3, fromDebug.end())},
      {"error", true, "error", {"ERROR: error", "CRITICAL: critical"}},
      {"critical", true, "critical", {"CRITICAL: critical"}},
      {"upper case DEBUG", true, "DEBUG", fallback},
      {"verbose", true, "verbose", fallback},
      {"surrounding space", true, " info", fallback},
  };
  int index = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // A file for each case, since a shared one would carry the lines of the cases before it.
    const fs::path file = directory / ("case" + std::to_string(index++) + ".log");
    Log log(file);
    if (item.hasConfig) log.setLevelName(item.logLevel);
    // The message is the level's own name, so an entry such as "INFO: info" shows whether label
    // and message belong together.
    for (const auto level : kLevels) log.log(levelName(level), level);
    log.flush();
    EXPECT_EQ(entries(file), item.expected);
  }
}

// The level is applied when `log` is called, not when the queue is written: there is one flush at
// the end, yet "before" survives the later change to error and "dropped" does not return when the
// level is cleared. Setting no value brings back debug.
TEST_F(LogTest, ThresholdFollowsTheConfigurationAtEveryCall) {
  const fs::path file = directory / "corvane.log";
  Log log(file);
  log.log("before", Log::Level::debug);
  log.setLevelName("error");
  log.log("dropped", Log::Level::warning);
  log.log("kept", Log::Level::error);
  log.setLevelName(std::nullopt);
  log.log("after", Log::Level::debug);
  log.flush();
  EXPECT_EQ(entries(file),
            (std::vector<std::string>{"DEBUG: before", "ERROR: kept", "DEBUG: after"}));
}

// A quiet scope raises the threshold for the thread that made it, until the object is destroyed.
// Nested scopes combine to the strictest, here notice over debug.
TEST_F(LogTest, AQuietScopeDropsThisThreadsLowerLines) {
  const fs::path file = directory / "corvane.log";
  Log log(file);
  {
    // The object needs a name: an unnamed temporary would be destroyed at the end of its
    // statement, before the calls it should silence.
    const QuietLog quiet(Log::Level::notice);
    log.log("dropped", Log::Level::info);
    log.log("kept", Log::Level::notice);
    {
      // A narrower scope inside does not let more through.
      const QuietLog inner(Log::Level::debug);
      log.log("still dropped", Log::Level::info);
    }
    // Joined at once, so its line is queued before "after" and the expected order is fixed.
    std::thread([&log] { log.log("another thread", Log::Level::debug); }).join();
    // The inner scope has ended here and the outer one still holds, so the end of a nested scope
    // must bring back the level around it.
    log.log("dropped again", Log::Level::debug);
  }
  log.log("after", Log::Level::debug);
  log.flush();
  EXPECT_EQ(entries(file),
            (std::vector<std::string>{"NOTICE: kept", "DEBUG: another thread", "DEBUG: after"}));
}

// A message must not be able to begin a line of its own in the file. Control characters are
// written as text: a line feed as \n, a NUL as \x00, an escape as \x1b. The bytes of UTF-8 text
// are not control characters and stay.
TEST_F(LogTest, ControlCharactersAreEscapedSoAnEventStaysOneLine) {
  // One message is joined from pieces because a string made from a literal ends at its first NUL,
  // and because "\x1b" followed directly by "del" would take the d and e as further hex digits.
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {"first\nsecond\r", R"(first\nsecond\r)"},
      // A forged line: a link whose query carries a line break and a log line of its own.
      {"open https://x.test/?a=1\r\n2026-01-01T00:00:00Z - CRITICAL: forged",
       R"(open https://x.test/?a=1\r\n2026-01-01T00:00:00Z - CRITICAL: forged)"},
      {std::string("tab\tnul") + '\0' + "esc\x1b" + "del\x7f", R"(tab\tnul\x00esc\x1bdel\x7f)"},
      // Text, UTF-8 and backslashes are written as they are.
      {"C:\\path – naïve", "C:\\path – naïve"},
  };
  const fs::path file = directory / "corvane.log";
  Log log(file);
  for (const auto& item : cases) log.log(item.message, Log::Level::warning);
  log.flush();
  const std::string text = readFile(file);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << text;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // Has to stop the test on a difference, as the loop below uses the line number as an index into
  // `cases`.
  ASSERT_EQ(lines.size(), std::size(cases)) << text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].written);
    // The first occurrence is the real label, since only the timestamp stands before it. The label
    // is 12 characters long, so `label + 12` is where the message begins.
    const auto label = lines[i].find(" - WARNING: ");
    ASSERT_NE(label, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(label + 12), cases[i].written);
  }
}

TEST_F(LogTest, TimestampIsUTCInWholeSeconds) {
  const char* savedZone = std::getenv("TZ");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // replaced the value.
  const std::optional<std::string> saved = savedZone ? std::optional(savedZone) : std::nullopt;
  // Five and a half hours east of UTC: a local time could not pass for UTC.
  ::setenv("TZ", "IST-05:30", 1);
  ::tzset();

  const fs::path file = directory / "corvane.log";
  Log log(file);
  // The two clock readings enclose the call to `log` and not the flush, so the stamp is held to
  // the time of the call.
  const std::time_t before = std::time(nullptr);
  log.log("now", Log::Level::error);
  const std::time_t after = std::time(nullptr);
  log.flush();

  // The zone belongs to the whole process. It is put back before the first assertion, since a
  // failed ASSERT leaves the test at once and later tests would run in the changed zone.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  const std::string content = readFile(file);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      content, match,
      std::regex(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z - ERROR: now\r\n$)")))
      << content;
  // `tm` counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  std::tm utc{};
  utc.tm_year = std::stoi(match[1]) - 1900;
  utc.tm_mon = std::stoi(match[2]) - 1;
  utc.tm_mday = std::stoi(match[3]);
  utc.tm_hour = std::stoi(match[4]);
  utc.tm_min = std::stoi(match[5]);
  utc.tm_sec = std::stoi(match[6]);
  // timegm reads the fields as UTC; mktime would apply the local zone and shift the result.
  const std::time_t logged = ::timegm(&utc);
  // Both bounds are inclusive, because the three times have whole seconds and often fall in the
  // same one.
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);
}

TEST_F(LogTest, CreatesAMissingFileWith0640AndItsDirectories) {
  // Two masks on opposite sides: 077 would reduce a mode of 0640 to 0600, and 0 would let a wider
  // mode through unchanged. The mask is process-wide, so it is restored before the assertions that
  // can end the test.
  const mode_t savedMask = ::umask(077);
  const fs::path strict = directory / "a" / "b" / "strict.log";
  { Log log(strict); }
  ::umask(0);
  const fs::path loose = directory / "c" / "loose.log";
  { Log log(loose); }
  ::umask(savedMask);

  // The logs above were made and destroyed without a single call, so construction alone has to
  // create the file.
  ASSERT_TRUE(fs::is_regular_file(strict));
  EXPECT_EQ(permissions(strict), 0640u);
  ASSERT_TRUE(fs::is_regular_file(loose));
  EXPECT_EQ(permissions(loose), 0640u);
  // Creating the file writes nothing into it.
  EXPECT_EQ(fs::file_size(loose), 0u);
  // The folders made for it are the user's alone, whatever the umask.
  for (const fs::path& made : {directory / "a", directory / "a" / "b", directory / "c"}) {
    SCOPED_TRACE(made.string());
    EXPECT_EQ(permissions(made), 0700u);
  }
}

TEST_F(LogTest, AppendsToAnExistingFileAndKeepsItsMode) {
  const fs::path file = directory / "corvane.log";
  std::ofstream(file) << "2020-01-01T00:00:00Z - DEBUG: earlier run\r\n";
  // 0600 differs from the 0640 a new file gets, so a log that set the mode on an existing file
  // would be noticed.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  {
    // Two logs one after the other stand for two runs; each writes its queue when its scope ends,
    // before the file is read.
    Log log(file);
    log.log("this run", Log::Level::debug);
  }
  {
    Log log(file);
    log.log("next run", Log::Level::debug);
  }
  EXPECT_EQ(entries(file),
            (std::vector<std::string>{"DEBUG: earlier run", "DEBUG: this run", "DEBUG: next run"}));
  EXPECT_EQ(permissions(file), 0600u);
}

TEST_F(LogTest, DropsLinesWhenTheFileWasDeleted) {
  const fs::path file = directory / "corvane.log";
  // Construction creates the file, so it can only be removed afterwards. The flush must then
  // report the loss and not create the file again.
  Log log(file);
  fs::remove(file);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log.log("lost", Log::Level::error);
  log.flush();
  // Fetching the text also ends the redirection, so it comes before the checks, whose own failure
  // messages would otherwise be captured.
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(file));
  // An error, so on standard error; standard output is a command's own.
  EXPECT_NE(errors.find("cannot open the log file " + file.string()), std::string::npos) << errors;
  EXPECT_NE(errors.find("(1 line(s) dropped)"), std::string::npos) << errors;
  EXPECT_EQ(output, "");
}

// Opening a FIFO to write waits for a reader, which would hold the process at its last flush
// for ever, after its link was opened and while the next ones wait.
TEST_F(LogTest, FIFOThatNobodyReadsDropsLinesWithoutWaiting) {
  const fs::path file = directory / "fifo.log";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The FIFO is there before the log is made, so neither construction nor the flush may wait for a
  // reader.
  Log log(file);
  ::testing::internal::CaptureStderr();
  log.log("lost", Log::Level::error);
  log.flush();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("cannot open the log file " + file.string() +
                        ": a FIFO that nobody reads (1 line(s) dropped)"),
            std::string::npos)
      << errors;
}

// Four threads of 250 lines each must leave 1000 lines, with each thread's lines in the order it
// logged them. The order between threads is left open.
TEST_F(LogTest, FlushWritesEveryQueuedLineInCallOrder) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 250;
  // Without a writer the lines wait for flush; with one started while the threads log, a
  // batch taken by the writer and one taken by a racing flush must still land in order.
  for (const bool startWriterMeanwhile : {false, true}) {
    SCOPED_TRACE(startWriterMeanwhile ? "writer started while logging" : "no writer");
    const fs::path file =
        directory / (startWriterMeanwhile ? "with-writer.log" : "without-writer.log");
    Log log(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it; `log` can be captured by
      // reference as the threads are joined before it is destroyed.
      threads.emplace_back([&log, t, startWriterMeanwhile] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          log.log(std::to_string(t) + " " + std::to_string(i), Log::Level::info);
          if (startWriterMeanwhile && i == kLinesPerThread / 2) {
            if (t == 0) log.startWriter();
            if (t == 1) log.flush();
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // After the join no more lines can arrive, so this flush has to leave the file complete.
    log.flush();

    const auto lines = entries(file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    // Holds the number expected next from each thread; a thread not seen yet starts at 0.
    std::map<int, int> next;
    for (const auto& line : lines) {
      int thread = -1;
      int index = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "INFO: %d %d", &thread, &index), 2) << line;
      EXPECT_EQ(index, next[thread]) << "thread " << thread;
      // Set from the line just read and not counted up, so one gap is reported once: after "INFO:
      // 2 7" the next expected from thread 2 is 8.
      next[thread] = index + 1;
    }
  }
}

// One line is queued before the writer starts and one after; both must reach the file with no
// flush, the earlier one first.
TEST_F(LogTest, StartedWriterWritesWithoutAFlush) {
  const fs::path file = directory / "corvane.log";
  Log log(file);
  log.log("queued before", Log::Level::info);
  log.startWriter();
  log.log("queued after", Log::Level::info);
  // Polls, since the test is not told when the writer has written. The limit turns a writer that
  // does nothing into a failed comparison instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entries(file).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(entries(file), (std::vector<std::string>{"INFO: queued before", "INFO: queued after"}));
}

TEST_F(LogTest, DestructionWritesWhatIsQueued) {
  const fs::path file = directory / "corvane.log";
  {
    // Neither a writer nor a flush here: the destructor alone must write the 100 queued lines.
    Log log(file);
    for (int i = 0; i < 100; ++i) log.log(std::to_string(i), Log::Level::debug);
  }
  const auto lines = entries(file);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "DEBUG: 99");
}

TEST_F(LogTest, SharedLogIsTheHomeDirectorysFile) {
  EXPECT_EQ(Log::logFilePath(), testHome() / ".corvane.log");
  std::vector<Log*> instances(4, nullptr);
  std::vector<std::thread> threads;
  // Several threads ask for the shared log at once and must get the same object. Each writes its
  // own element, and the vector has its full size already, so the references stay valid.
  for (auto& instance : instances) threads.emplace_back([&instance] { instance = &Log::shared(); });
  for (auto& thread : threads) thread.join();
  for (Log* instance : instances) EXPECT_EQ(instance, &Log::shared());
  EXPECT_TRUE(fs::is_regular_file(Log::logFilePath()));
  EXPECT_EQ(permissions(Log::logFilePath()), 0640u);

  // Made before the line is logged; the comparison then expects exactly that one line.
  const testing::SharedLogCapture capture;
  Log::shared().log("to the shared log", Log::Level::notice);
  EXPECT_EQ(capture.entries(), std::vector<std::string>{"NOTICE: to the shared log"});
}

}  // namespace
}  // namespace corvane
