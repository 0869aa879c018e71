#include "Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "TestHome.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Sizes around the point where the read buffer has to grow, and a file of several growths.
TEST(ReadWholeFileTest, ReturnsEveryByteOfFilesOfAnySize) {
  const fs::path file = testing::testHome() / "read-whole-file";
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 70001u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::error_code error;
    const auto read = readWholeFile(file, &error);
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(*read, bytes) << size;
    EXPECT_FALSE(error) << size;
  }
  fs::remove(file);
}

TEST(ReadWholeFileTest, MissingFileReportsWhy) {
  std::error_code error;
  EXPECT_FALSE(readWholeFile(testing::testHome() / "no-such-file", &error).has_value());
  EXPECT_EQ(error, std::error_code(ENOENT, std::generic_category()));
  EXPECT_FALSE(readWholeFile(testing::testHome() / "no-such-file").has_value());
}

// What is no regular file is refused at once, never waited on; what is larger than any file it
// serves is refused at the limit, also where the file claims no size (/proc).
TEST(ReadWholeFileTest, RefusesWhatIsNoSmallRegularFile) {
  const fs::path fifo = testing::testHome() / "read-whole-file-fifo";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait forever
  const fs::path large = testing::testHome() / "read-whole-file-large";
  std::ofstream(large, std::ios::binary) << std::string(kMaxReadFileSize + 1, 'x');
  const fs::path limit = testing::testHome() / "read-whole-file-limit";
  std::ofstream(limit, std::ios::binary) << std::string(kMaxReadFileSize, 'x');

  const struct {
    fs::path file;
    std::optional<std::error_code> refused;
  } cases[] = {
      {fifo, make_error_code(FileReadError::notARegularFile)},
      {testing::testHome(), make_error_code(FileReadError::notARegularFile)},
      {"/dev/zero", make_error_code(FileReadError::notARegularFile)},
      {large, make_error_code(FileReadError::tooLarge)},
      {limit, std::nullopt},
      {"/proc/self/cmdline", std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.file.string());
    std::error_code error;
    const auto read = readWholeFile(item.file, &error);
    EXPECT_EQ(read.has_value(), !item.refused);
    if (item.refused) {
      EXPECT_EQ(error, *item.refused);
    } else {
      EXPECT_FALSE(error);
    }
  }
  EXPECT_EQ(make_error_code(FileReadError::notARegularFile).message(), "not a regular file");
  EXPECT_EQ(make_error_code(FileReadError::tooLarge).message(), "larger than 4 MiB");
  fs::remove(fifo);
  fs::remove(large);
  fs::remove(limit);
}

}  // namespace
}  // namespace corvane
