/*
 * Exercises IconCache, which keeps rendered icons on disk and calls a render function when it has
 * no current entry. Most tests go through load(), which asks for one source at one size, and
 * compare renders_ before and after: an unchanged count is a hit, one more is a miss. From there
 * they cover what makes an entry unusable (a changed source, damaged bytes), what is not stored,
 * and what a new entry clears away. The last test checks how the default directory follows the
 * environment.
 */
#include "ui/IconCache.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/TestHome.h"

namespace corvane::testing {
namespace {

// The size that load() and render() share. A test that needs another size calls image() with its
// own render function.
const QSize kSize(80, 80);

// A cache in its own directory of the temporary home, and a source icon file beside it; the
// render function counts its calls, which are the cache's misses.
class IconCacheTest : public ::testing::Test {
 protected:
  // Names the directory after the running test, which keeps the tests apart, and empties it of
  // anything an earlier run left. The "cache" directory is deliberately not made here: creating it
  // is up to the cache, and one test relies on its absence.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testHome() / "icon-cache" / info->name();
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "icons");
    source_ = QString::fromStdString((root_ / "icons" / "browser icon.png").string());
    writeSource(Qt::blue);
  }

  // Rewrites the same path, so the entry's path stays the same while the content changes. The new
  // modification time may fall so close to the old one that a test has to move it explicitly.
  void writeSource(Qt::GlobalColor color) {
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(source_));
  }

  // Reads the source from disk on each call, so the result shows the file's present colour. Render
  // functions that do not come through here have to raise renders_ themselves if they are to be
  // counted.
  QImage render() {
    ++renders_;
    return QImage(source_).scaled(kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

  // Takes the cache as a parameter so that a second object on the same directory can be tried
  // against entries the first one wrote.
  QImage load(const IconCache& cache) {
    return cache.image(source_, kSize, [this] { return render(); });
  }

  std::filesystem::path root_;
  QString source_;
  int renders_ = 0;
};

TEST_F(IconCacheTest, MissStoresAndHitReadsWithoutRendering) {
  const IconCache cache(root_ / "cache");
  const std::filesystem::path entry = cache.entryPath(source_, kSize);
  // Asking for an entry's path is enough to learn where it would go; nothing is written until an
  // image is loaded.
  EXPECT_EQ(entry.parent_path(), root_ / "cache");
  EXPECT_FALSE(std::filesystem::exists(entry));

  const QImage first = load(cache);
  EXPECT_EQ(renders_, 1);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(first.size(), kSize);
  EXPECT_EQ(first.pixelColor(40, 40), QColor(Qt::blue));

  // Another cache object on the same directory: a later picker.
  const QImage second = load(IconCache(root_ / "cache"));
  EXPECT_EQ(renders_, 1) << "a current entry is read, not rendered again";
  // QImages of different pixel formats compare unequal even when they look the same, and a stored
  // image need not come back in the format it was rendered in, so both are converted first.
  EXPECT_EQ(second.convertToFormat(QImage::Format_ARGB32),
            first.convertToFormat(QImage::Format_ARGB32));
  // Nothing but the entry is left in the directory (no temporary files).
  int files = 0;
  for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(root_ / "cache"))
    ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(IconCacheTest, EntriesAreKeyedByPathAndSize) {
  const IconCache cache(root_ / "cache");
  load(cache);
  const QString other = QString::fromStdString((root_ / "icons" / "other.png").string());
  // The copy holds the same pixels, which leaves the path as the difference between the two
  // entries.
  ASSERT_TRUE(QFile::copy(source_, other));
  EXPECT_NE(cache.entryPath(other, kSize), cache.entryPath(source_, kSize));
  EXPECT_NE(cache.entryPath(source_, QSize(160, 160)), cache.entryPath(source_, kSize));
  cache.image(other, kSize, [this] { return render(); });
  EXPECT_EQ(renders_, 2) << "another path is another entry";
  cache.image(source_, QSize(160, 160), [this] {
    ++renders_;
    return QImage(source_).scaled(160, 160);
  });
  EXPECT_EQ(renders_, 3) << "another size is another entry";
  // The first entry must still be there after two others were added: the count stays at 3.
  load(cache);
  EXPECT_EQ(renders_, 3);
}

TEST_F(IconCacheTest, ChangedSourceIsRenderedAgain) {
  const IconCache cache(root_ / "cache");
  load(cache);
  // The theme's file replaced by one with another colour and modification time.
  writeSource(Qt::red);
  const auto path = std::filesystem::path(source_.toStdString());
  // Moves the time on by five seconds, since the rewrite above may come too soon after the first
  // write to get a distinct time.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  const QImage changed = load(cache);
  EXPECT_EQ(renders_, 2);
  EXPECT_EQ(changed.pixelColor(40, 40), QColor(Qt::red));
  // Only the modification time changes, back: still not the stored one, rendered again.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) - std::chrono::seconds(5));
  // The source is now older than the time stored with the entry. A check for "newer than the
  // entry" would accept it; the count of 3 shows that the times have to match.
  load(cache);
  EXPECT_EQ(renders_, 3);
  load(cache);
  EXPECT_EQ(renders_, 3) << "the rewritten entry is current";
}

TEST_F(IconCacheTest, BrokenEntryIsIgnoredAndRewritten) {
  struct Case {
    const char* label;
    std::function<void(std::string&)> spoil;
  };
  // Each function damages a copy of a good entry. The changed pixel, the other tag and the huge
  // size leave the length as it was, so comparing lengths cannot find them.
  const Case cases[] = {
      {"empty file", [](std::string& data) { data.clear(); }},
      {"cut short", [](std::string& data) { data.resize(data.size() / 2); }},
      {"one byte more", [](std::string& data) { data.push_back('x'); }},
      {"a pixel changed", [](std::string& data) { data[data.size() - 100] ^= 0x5a; }},
      {"another tag", [](std::string& data) { data[0] = 'X'; }},
      {"huge size in the header",
       [](std::string& data) { data.replace(8, 4, std::string("\xff\xff\xff\x7f", 4)); }},
      {"not an entry at all", [](std::string& data) { data = "GIF89a, or anything else"; }},
  };
  const IconCache cache(root_ / "cache");
  const std::filesystem::path entry = cache.entryPath(source_, kSize);
  load(cache);
  // Kept in memory so that each case starts from the same undamaged bytes, whatever the case
  // before left on disk.
  std::string good;
  {
    std::ifstream in(entry, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(good.empty());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::string data = good;
    test.spoil(data);
    // Overwrites the entry in place. The temporary stream closes with the statement, so load()
    // sees all the damaged data.
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << data;
    const int before = renders_;
    const QImage image = load(cache);
    EXPECT_EQ(renders_, before + 1) << "the broken entry is not used";
    EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::blue));
    load(cache);
    EXPECT_EQ(renders_, before + 1) << "the entry is written again, whole";
  }
}

// Asks twice for a source that does not exist and twice for one whose rendering fails. The render
// function runs all four times and its null image is handed back for the missing source, as
// nothing was stored to answer the second request.
TEST_F(IconCacheTest, MissingSourceOrFailedRenderStoresNothing) {
  const IconCache cache(root_ / "cache");
  const QString missing = QString::fromStdString((root_ / "icons" / "missing.png").string());
  for (int i = 0; i < 2; ++i) {
    const QImage image = cache.image(missing, kSize, [this] {
      ++renders_;
      return QImage();
    });
    EXPECT_TRUE(image.isNull());
  }
  EXPECT_EQ(renders_, 2);
  for (int i = 0; i < 2; ++i) {
    cache.image(source_, kSize, [this] {
      ++renders_;
      return QImage();
    });
  }
  EXPECT_EQ(renders_, 4) << "a failed render is tried again next time";
  // Not even the directory is made when there is nothing to store.
  EXPECT_FALSE(std::filesystem::exists(root_ / "cache"));
}

// A browser updated under a new path (as Flatpak's are) leaves its old entry behind; the next
// new entry clears it, with what a writer that stopped half-way left.
TEST_F(IconCacheTest, NewEntryPrunesWhatIsNoLongerUsed) {
  namespace fs = std::filesystem;
  const IconCache cache(root_ / "cache");
  load(cache);
  const fs::path kept = cache.entryPath(source_, kSize);
  const QString oldSource = QString::fromStdString((root_ / "icons" / "old version.png").string());
  ASSERT_TRUE(QFile::copy(source_, oldSource));
  // This is itself a new entry, so the first one must already survive a round of clearing here.
  // The source is removed after its entry is written, which leaves that entry orphaned.
  cache.image(oldSource, kSize, [this] { return render(); });
  const fs::path gone = cache.entryPath(oldSource, kSize);
  ASSERT_TRUE(fs::exists(gone));
  ASSERT_TRUE(QFile::remove(oldSource));

  // The two unfinished writes have names of the same form and differ in age. The third file has an
  // entry's extension but not its content, and README matches neither form.
  const fs::path staleWrite = root_ / "cache" / "0123.argb.tmp4242-0";
  const fs::path freshWrite = root_ / "cache" / "4567.argb.tmp4343-0";
  const fs::path notAnEntry = root_ / "cache" / "89ab.argb";
  const fs::path someoneElses = root_ / "cache" / "README";
  for (const fs::path& file : {staleWrite, freshWrite, notAnEntry, someoneElses}) {
    std::ofstream(file) << "partial";
  }
  // Set after the files are written, because writing would bring the time back to now.
  fs::last_write_time(staleWrite, fs::file_time_type::clock::now() - std::chrono::hours(2));

  // Hits write nothing and prune nothing.
  load(cache);
  EXPECT_TRUE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(staleWrite));

  // A new entry: the same icon at another size.
  cache.image(source_, QSize(40, 40), [this] {
    return QImage(source_).scaled(QSize(40, 40), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  });
  EXPECT_TRUE(fs::exists(cache.entryPath(source_, QSize(40, 40))));
  EXPECT_TRUE(fs::exists(kept)) << "its source is still there";
  EXPECT_FALSE(fs::exists(gone)) << "its source is gone";
  EXPECT_FALSE(fs::exists(staleWrite)) << "an unfinished write two hours old";
  EXPECT_TRUE(fs::exists(freshWrite)) << "another writer's, under way";
  EXPECT_FALSE(fs::exists(notAnEntry)) << "not an entry, under an entry's name";
  EXPECT_TRUE(fs::exists(someoneElses));
  // The 40-pixel rendering above does not go through render(), so the count is taken afresh before
  // the last load.
  const int before = renders_;
  load(cache);
  EXPECT_EQ(renders_, before) << "the kept entry still reads";
}

TEST(IconCacheDirectoryTest, FollowsXdgCacheHome) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied into a string because the pointer from getenv may become invalid once setenv or
  // unsetenv changes the variable.
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", (testHome() / "elsewhere").c_str(), 1);
  EXPECT_EQ(IconCache::defaultDirectory(), testHome() / "elsewhere" / "corvane" / "icons");
  // Relative values are invalid: the default under the home directory applies.
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(IconCache::defaultDirectory(),
            std::filesystem::path(std::getenv("HOME")) / ".cache" / "corvane" / "icons");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(IconCache::defaultDirectory(),
            std::filesystem::path(std::getenv("HOME")) / ".cache" / "corvane" / "icons");
  // If the variable was unset at the start, the unsetenv above has already restored that. The
  // checks are EXPECTs, so this line is reached even when one fails.
  if (saved) ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
}

}  // namespace
}  // namespace corvane::testing
