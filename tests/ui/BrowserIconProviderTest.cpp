/*
 * Checks which icon file BrowserIconProvider picks and draws for a browser entry, by writing small
 * icon themes into the test home and reading back pixel colours. Images are painted in plain
 * colours, so one sampled pixel tells which file was used. Both fixtures point QIcon at their own
 * theme; its search paths and theme name are process-wide, so SetUp saves them and TearDown puts
 * them back. Requests go by desktop id through requestImage, with or without a prefetch before it,
 * while themeFile and loadIcon are called directly where the choice of size matters.
 */
#include "ui/BrowserIconProvider.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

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
    // An ofstream makes no directories, so the whole path has to exist before the index and the
    // PNG are written.
    std::filesystem::create_directories(apps);
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // index is complete on disk before Qt is pointed at the theme.
    std::ofstream(root_ / "CorvaneTest" / "index.theme")
        << "[Icon Theme]\nName=CorvaneTest\nDirectories=48x48/apps\n\n"
           "[48x48/apps]\nSize=48\nType=Fixed\n";
    writeImage(apps / "test-blue-browser.png", Qt::blue, 48);
    // Lies outside the theme, so its absolute path is the way to reach it, and the space in its
    // name shows that the path is taken whole.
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

  // Fills the image with one colour, so scaling does not change what its centre shows. A failed
  // ASSERT here leaves just this helper, but it counts as a fatal failure in SetUp, and GoogleTest
  // then skips the test body.
  static void writeImage(const std::filesystem::path& file, Qt::GlobalColor color, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
  }

  std::filesystem::path root_;
  QStringList savedPaths_;
  QString savedTheme_;
};

// Runs six icon values through three ways of reading ahead, 18 combinations in all. Three values
// lead to an image, and the other three must end at the fallback without the request failing.
TEST_F(BrowserIconProviderTest, ResolvesTheEntrysIconValue) {
  // The fallback's own centre pixel becomes the expected value for icons that cannot be found, so
  // the test does not depend on how the fallback is drawn.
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
  // Requested as they come, read ahead at the size requested, and read ahead at another size
  // (a screen of another scale), which leaves the request to look for itself.
  const std::optional<QSize> readAhead[] = {std::nullopt, QSize(80, 80), QSize(160, 160)};
  for (const Case& test : cases) {
    for (const std::optional<QSize>& ahead : readAhead) {
      SCOPED_TRACE(std::string(test.label) +
                   (ahead ? ", read ahead at " + std::to_string(ahead->width()) : std::string()));
      // A new workspace and provider for each combination, so that no image read ahead in one
      // round can answer the next.
      FakeWorkspace workspace;
      workspace.install("some-browser", test.icon);
      BrowserIconProvider provider(workspace);
      // The list also names an id that was not installed here, which must not disturb the icon
      // that was.
      if (ahead) provider.prefetch({"some-browser", "not-installed"}, *ahead);
      QSize size;
      const QImage image = provider.requestImage("some-browser", &size, QSize(80, 80));
      ASSERT_FALSE(image.isNull());
      // The out parameter has to report the image returned, 80x80, and not the source file's 48 or
      // 64 pixels.
      EXPECT_EQ(size, image.size());
      EXPECT_EQ(image.size(), QSize(80, 80));
      EXPECT_EQ(image.pixelColor(40, 40), test.expectedCentre);
      // What the blurred strip draws.
      EXPECT_EQ(provider.lastImage("some-browser"), image);
    }
  }
}

TEST_F(BrowserIconProviderTest, UnknownDesktopIdGetsTheFallback) {
  FakeWorkspace workspace;
  BrowserIconProvider provider(workspace);
  // The size pointer may be null. The id decodes to "not installed", which the workspace has no
  // entry for.
  const QImage image = provider.requestImage("not%20installed", nullptr, QSize(80, 80));
  EXPECT_EQ(image, BrowserIconProvider::fallbackIcon(QSize(80, 80)));
  // Were the fallback blue as well, a fallback could not be told from the theme's icon in these
  // tests.
  EXPECT_NE(image.pixelColor(40, 40), QColor(Qt::blue));
}

TEST_F(BrowserIconProviderTest, PercentEncodedIdIsDecoded) {
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "requested");
    FakeWorkspace workspace;
    workspace.install("my browser", "test-blue-browser");
    BrowserIconProvider provider(workspace);
    // Reading ahead takes the id as it was installed, with its space, whereas the request below
    // carries it percent-encoded.
    if (ahead) provider.prefetch({"my browser"}, QSize(80, 80));
    const QImage image = provider.requestImage("my%20browser", nullptr, QSize(80, 80));
    EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::blue));
  }
}

TEST_F(BrowserIconProviderTest, ReadAheadIconServesTheFirstRequestOnly) {
  FakeWorkspace workspace;
  workspace.install("some-browser", "test-blue-browser");
  BrowserIconProvider provider(workspace);
  // Read ahead at the same 80x80 as the requests below: at another size the first request would
  // look for itself and already find red.
  provider.prefetch({"some-browser"}, QSize(80, 80));
  // Changed after it was read ahead: the first request takes what was read, the next one
  // looks again.
  workspace.install("some-browser", (testHome() / "absolute red.png").string());
  EXPECT_EQ(provider.requestImage("some-browser", nullptr, QSize(80, 80)).pixelColor(40, 40),
            QColor(Qt::blue));
  EXPECT_EQ(provider.requestImage("some-browser", nullptr, QSize(80, 80)).pixelColor(40, 40),
            QColor(Qt::red));
}

// A temporary hicolor theme: one icon in PNGs of several sizes and an SVG, one in PNGs only,
// each size its own colour, so that the pixels say which file was drawn.
class IconSizeSelectionTest : public ::testing::Test {
 protected:
  // Clears the whole tree first, including the cache directory that the tests keep under root_: an
  // entry left there would break the check that none exists yet.
  void SetUp() override {
    root_ = testHome() / "sized-icons";
    std::filesystem::remove_all(root_);
    const auto theme = root_ / "hicolor";
    // The comma expression creates the theme directory and then yields the path of the index, so
    // the directory exists when the stream opens. The index also lists 48x48@2/apps, which is not
    // created, so a lookup has to pass over a listed directory without files.
    std::ofstream(
        std::filesystem::path((std::filesystem::create_directories(theme), theme / "index.theme")))
        << "[Icon Theme]\nName=Hicolor\n"
           "Directories=48x48/apps,96x96/apps,256x256/apps,48x48@2/apps,scalable/apps\n\n"
           "[48x48/apps]\nSize=48\nType=Threshold\n\n"
           "[48x48@2/apps]\nSize=48\nScale=2\nType=Threshold\n\n"
           "[96x96/apps]\nSize=96\nType=Threshold\n\n"
           "[256x256/apps]\nSize=256\nType=Threshold\n\n"
           "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n";
    for (const auto& [directory, size, color] :
         {std::tuple{"48x48/apps", 48, QColor(Qt::red)},
          std::tuple{"96x96/apps", 96, QColor(Qt::green)},
          std::tuple{"256x256/apps", 256, QColor(Qt::blue)}}) {
      std::filesystem::create_directories(theme / directory);
      for (const char* name : {"sized-with-svg", "sized-png-only"}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(
            QString::fromStdString((theme / directory / (std::string(name) + ".png")).string())));
      }
    }
    std::filesystem::create_directories(theme / "scalable/apps");
    // Yellow is none of the PNG colours. The black line covers units 64 to 65 of 128, starting
    // exactly at the middle of the drawing.
    std::ofstream(theme / "scalable/apps/sized-with-svg.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128' "
           "viewBox='0 0 128 128'><rect width='128' height='128' fill='#ffff00'/>"
           "<rect x='64' y='0' width='1' height='128' fill='#000000'/></svg>";
    savedPaths_ = QIcon::themeSearchPaths();
    savedTheme_ = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(root_.string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
  }

  void TearDown() override {
    QIcon::setThemeSearchPaths(savedPaths_);
    QIcon::setThemeName(savedTheme_);
  }

  std::filesystem::path root_;
  QStringList savedPaths_;
  QString savedTheme_;
};

// A PNG of exactly the wanted size wins over the SVG (96 gives green), but at 80 the SVG is drawn
// rather than the 96-pixel PNG shrunk. Without an SVG the smallest PNG that is large enough is
// taken: 80 gives the 96-pixel file, and 97 already needs the 256-pixel one.
TEST_F(IconSizeSelectionTest, TakesTheNearestSizeAtOrAboveOrRendersTheSvg) {
  struct Case {
    const char* name;
    int pixels;
    const char* file;  // relative to the theme
    QColor centre;
  };
  const QColor yellow(0xff, 0xff, 0x00);
  const Case cases[] = {
      {"sized-with-svg", 96, "96x96/apps/sized-with-svg.png", QColor(Qt::green)},
      {"sized-with-svg", 80, "scalable/apps/sized-with-svg.svg", yellow},
      {"sized-with-svg", 300, "scalable/apps/sized-with-svg.svg", yellow},
      {"sized-png-only", 48, "48x48/apps/sized-png-only.png", QColor(Qt::red)},
      {"sized-png-only", 80, "96x96/apps/sized-png-only.png", QColor(Qt::green)},
      {"sized-png-only", 97, "256x256/apps/sized-png-only.png", QColor(Qt::blue)},
      {"sized-png-only", 160, "256x256/apps/sized-png-only.png", QColor(Qt::blue)},
      // Nothing large enough: the largest there is, scaled up.
      {"sized-png-only", 300, "256x256/apps/sized-png-only.png", QColor(Qt::blue)},
  };
  FakeWorkspace workspace;
  // The cache lies under root_, which SetUp has just emptied, so no icon stored by another test
  // can answer here.
  BrowserIconProvider provider(workspace, IconCache(root_ / "cache"));
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name) + " at " + std::to_string(test.pixels));
    const auto file = BrowserIconProvider::themeFile(test.name, test.pixels);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::filesystem::path(file->path.toStdString()), root_ / "hicolor" / test.file);
    EXPECT_EQ(file->scalable, std::string(test.file).ends_with(".svg"));
    const QImage image = provider.loadIcon(test.name, QSize(test.pixels, test.pixels));
    ASSERT_EQ(image.size(), QSize(test.pixels, test.pixels));
    // Sampled a quarter of the way in, because the SVG's black line begins at the centre: at 80
    // pixels this reads pixel 20, and the line starts at 40.
    EXPECT_EQ(image.pixelColor(test.pixels / 4, test.pixels / 4), test.centre);
    // Of the cases above, the SVG at 300 pixels gets here. At 80 the line is 0.625 pixels wide and
    // could not fill a pixel.
    if (file->scalable && test.pixels >= 256) {
      // Rendered at the size drawn: the SVG's line one unit wide (at unit 64) covers whole
      // pixels, where a 128-pixel rendering scaled up would have blurred it.
      const int x = test.pixels / 2;
      // At 300 pixels one unit is about 2.34 pixels, so the line runs from 150 to 152.34 and
      // covers pixels 150 and 151 fully.
      EXPECT_LT(image.pixelColor(x, 10).lightness(), 16);
      EXPECT_LT(image.pixelColor(x + 1, 10).lightness(), 16);
    }
  }
  EXPECT_FALSE(BrowserIconProvider::themeFile(QStringLiteral("sized-nothing"), 80));
}

TEST_F(IconSizeSelectionTest, ScaledIconsComeFromTheCacheNextTime) {
  FakeWorkspace workspace;
  workspace.install("some-browser", "sized-png-only");
  const IconCache cache(root_ / "cache");
  const QString source =
      QString::fromStdString((root_ / "hicolor/256x256/apps/sized-png-only.png").string());
  // The entry depends on the source file, so this must name the one the provider picks for 160
  // pixels: the 256-pixel PNG, there being no SVG for this icon.
  const std::filesystem::path entry = cache.entryPath(source, QSize(160, 160));
  EXPECT_FALSE(std::filesystem::exists(entry));
  const QImage first =
      BrowserIconProvider(workspace, cache).requestImage("some-browser", nullptr, QSize(160, 160));
  ASSERT_TRUE(std::filesystem::exists(entry)) << "the scaled icon is kept for next time";
  // The entry is what the next picker reads: spoiled on purpose, it shows.
  QImage marked = first.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Magenta is what the render function below would return, so a blue result can only have come
  // from the stored entry.
  marked.fill(Qt::magenta);
  const QImage again =
      IconCache(root_ / "cache").image(source, QSize(160, 160), [&] { return marked; });
  EXPECT_EQ(again.pixelColor(80, 80), QColor(Qt::blue)) << "read back, not rendered";
}

}  // namespace
}  // namespace corvane::testing
