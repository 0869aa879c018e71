#include "ui/BrowserIconProvider.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/FakeWorkspace.h"
#include "core/TestHome.h"

namespace corvane::testing {
namespace {

// A real icon theme in the temporary home: one 48-pixel PNG per colour.
class BrowserIconProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testHome() / "icons";
    const auto apps = root_ / "CorvaneTest" / "48x48" / "apps";
    std::filesystem::create_directories(apps);
    std::ofstream(root_ / "CorvaneTest" / "index.theme")
        << "[Icon Theme]\nName=CorvaneTest\nDirectories=48x48/apps\n\n"
           "[48x48/apps]\nSize=48\nType=Fixed\n";
    writeImage(apps / "test-blue-browser.png", Qt::blue, 48);
    writeImage(testHome() / "absolute red.png", Qt::red, 64);
    savedPaths_ = QIcon::themeSearchPaths();
    savedTheme_ = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(root_.string())});
    QIcon::setThemeName(QStringLiteral("CorvaneTest"));
  }

  void TearDown() override {
    QIcon::setThemeSearchPaths(savedPaths_);
    QIcon::setThemeName(savedTheme_);
  }

  static void writeImage(const std::filesystem::path& file, Qt::GlobalColor color, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
  }

  std::filesystem::path root_;
  QStringList savedPaths_;
  QString savedTheme_;
};

TEST_F(BrowserIconProviderTest, ResolvesTheEntrysIconValue) {
  const QImage fallback = BrowserIconProvider::fallbackIcon(QSize(80, 80));
  ASSERT_FALSE(fallback.isNull());
  const QColor fallbackCentre = fallback.pixelColor(40, 40);

  struct Case {
    const char* label;
    std::optional<std::string> icon;
    QColor expectedCentre;
  };
  const Case cases[] = {
      {"theme icon name", "test-blue-browser", QColor(Qt::blue)},
      {"theme name with a file extension", "test-blue-browser.png", QColor(Qt::blue)},
      {"absolute path (with a space)", (testHome() / "absolute red.png").string(), QColor(Qt::red)},
      {"unknown theme name", "no-such-icon", fallbackCentre},
      {"absolute path that does not exist", (testHome() / "missing.png").string(), fallbackCentre},
      {"entry without Icon", std::nullopt, fallbackCentre},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    FakeWorkspace workspace;
    workspace.install("some-browser", test.icon);
    BrowserIconProvider provider(workspace);
    QSize size;
    const QImage image = provider.requestImage("some-browser", &size, QSize(80, 80));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, image.size());
    EXPECT_EQ(image.size(), QSize(80, 80));
    EXPECT_EQ(image.pixelColor(40, 40), test.expectedCentre);
  }
}

TEST_F(BrowserIconProviderTest, UnknownDesktopIdGetsTheFallback) {
  FakeWorkspace workspace;
  BrowserIconProvider provider(workspace);
  const QImage image = provider.requestImage("not%20installed", nullptr, QSize(80, 80));
  EXPECT_EQ(image, BrowserIconProvider::fallbackIcon(QSize(80, 80)));
  EXPECT_NE(image.pixelColor(40, 40), QColor(Qt::blue));
}

TEST_F(BrowserIconProviderTest, PercentEncodedIdIsDecoded) {
  FakeWorkspace workspace;
  workspace.install("my browser", "test-blue-browser");
  BrowserIconProvider provider(workspace);
  const QImage image = provider.requestImage("my%20browser", nullptr, QSize(80, 80));
  EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::blue));
}

}  // namespace
}  // namespace corvane::testing
