#include "Paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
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

}  // namespace
}  // namespace corvane
