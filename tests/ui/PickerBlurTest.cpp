// The pending picker's blur, read back from a window the way it is drawn: one blurred image of
// the strip, soft at the icons' edges, never the strip drawn several times over. Runs at the
// scale factor of the environment (ctest runs it at QT_SCALE_FACTOR 1 and 2).
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TestHome.h"
#include "ui/BrowserIconProvider.h"
#include "ui/ImageBlur.h"
#include "ui/UiServices.h"
#include "ui/UiWorld.h"

namespace corvane::testing {
namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// The brightness along one row of `image`, from `left` for `count` pixels.
std::vector<int> row(const QImage& image, int y, int left, int count) {
  std::vector<int> values;
  const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
  for (int x = left; x < left + count; ++x) values.push_back(qGray(plain.pixel(x, y)));
  return values;
}

// Where `values` cross the middle between their ends, and how many samples lie between 10%
// and 90% of the way (the width of the edge).
struct Edge {
  double middle = -1;
  int width = 0;
};

Edge edgeOf(const std::vector<int>& values) {
  const int low = values.front();
  const int high = values.back();
  Edge edge;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double share = double(values[i] - low) / (high - low);
    if (share > 0.1 && share < 0.9) ++edge.width;
    if (edge.middle < 0 && share >= 0.5) edge.middle = static_cast<double>(i);
  }
  return edge;
}

// The picker over a theme with one icon: a white square on the dark window, whose left edge
// is the step measured.
class PickerBlurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto root = testHome() / "blur-icons";
    const auto apps = root / "BlurTest" / "96x96" / "apps";
    std::filesystem::create_directories(apps);
    std::ofstream(root / "BlurTest" / "index.theme")
        << "[Icon Theme]\nName=BlurTest\nDirectories=96x96/apps\n\n"
           "[96x96/apps]\nSize=96\nType=Fixed\n";
    QImage white(96, 96, QImage::Format_ARGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QString::fromStdString((apps / "blur-test-white.png").string())));
    savedPaths_ = QIcon::themeSearchPaths();
    savedTheme_ = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(root.string())});
    QIcon::setThemeName(QStringLiteral("BlurTest"));
    // The backend Corvane draws with when there is no GPU, the one without shaders.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    world_ = std::make_unique<UiWorld>(
        std::vector<Browser>{makeBrowser("one", "a"), makeBrowser("two", "b")},
        testHome() / "blur-preferences.sqlite3");
    world_->workspace.install("one", "blur-test-white");
    world_->workspace.install("two", "blur-test-white");
    UiServices::setCurrent(&world_->services);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    prepareEngine(*engine_, world_->services);
  }

  void TearDown() override {
    engine_.reset();
    UiServices::setCurrent(nullptr);
    world_.reset();
    QIcon::setThemeSearchPaths(savedPaths_);
    QIcon::setThemeName(savedTheme_);
  }

  QQuickWindow* showPicker() {
    world_->appState.setOpeningLink(true);
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/ContentView.qml")));
    if (engine_->rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window) window->show();
    return window;
  }

  // Waits until the picker has faded in and `done` holds, then reads the window back.
  static QImage settled(QQuickWindow& window, const std::function<bool()>& done) {
    QQuickItem* view = findItem(window.contentItem(), QStringLiteral("openLinkView"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view && view->opacity() == 1.0 && done(); }, 5000));
    QTest::qWait(50);
    return window.grabWindow();
  }

  std::unique_ptr<UiWorld> world_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QStringList savedPaths_;
  QString savedTheme_;
};

TEST_F(PickerBlurTest, PendingStripIsOneSoftImageOfTheSharpOne) {
  QQuickWindow* window = showPicker();
  ASSERT_NE(window, nullptr);
  QQuickItem* blurred = findItem(window->contentItem(), QStringLiteral("blurredStrip"));
  QQuickItem* sharp = findItem(window->contentItem(), QStringLiteral("sharpStrip"));
  ASSERT_NE(blurred, nullptr);
  ASSERT_NE(sharp, nullptr);
  const QImage pending = settled(*window, [&] { return blurred->property("ready").toBool(); });
  EXPECT_EQ(sharp->opacity(), 0.0) << "the sharp strip is not drawn under its blurred image";

  world_->appState.setUrl(std::string("https://example.org/"));
  // The focus ring goes to the second browser, away from the first icon's edge measured here.
  settled(*window, [&] { return !blurred->isVisible() && sharp->opacity() == 1.0; });
  QTest::keyClick(window, Qt::Key_Tab);
  const QImage ready =
      settled(*window, [&] { return !blurred->isVisible() && sharp->opacity() == 1.0; });

  QQuickItem* icon = findItem(window->contentItem(), QStringLiteral("icon"));
  ASSERT_NE(icon, nullptr);
  const qreal ratio = window->effectiveDevicePixelRatio();
  ASSERT_EQ(pending.size(), ready.size());
  ASSERT_EQ(pending.width(), qRound(window->width() * ratio));
  const QRectF box = icon->mapRectToScene(icon->boundingRect());
  // Across the first icon's left edge, at its middle height; far from the busy indicator.
  const int reach = qRound(14 * ratio);
  const int left = qRound(box.left() * ratio) - reach;
  const int y = qRound(box.center().y() * ratio);
  const std::vector<int> sharpRow = row(ready, y, left, 2 * reach);
  const std::vector<int> blurredRow = row(pending, y, left, 2 * reach);
  SCOPED_TRACE("scale factor " + std::to_string(ratio));

  ASSERT_GT(sharpRow.back() - sharpRow.front(), 120) << "a white icon on the dark window";
  const Edge sharpEdge = edgeOf(sharpRow);
  EXPECT_LE(sharpEdge.width, qRound(ratio) + 1) << "the ready strip is sharp";

  ASSERT_GT(blurredRow.back() - blurredRow.front(), 100);
  const Edge blurredEdge = edgeOf(blurredRow);
  EXPECT_GE(blurredEdge.width, qRound(4 * ratio)) << "the pending strip's edges are soft";
  EXPECT_NEAR(blurredEdge.middle, sharpEdge.middle, 2 * ratio)
      << "the blurred edge is where the sharp one is";
  // One ramp: brightness never falls, and between 10% and 90% of the way every pixel is
  // brighter than the one before. Copies of the strip shifted around it would rise in
  // several steps, with flat runs between them.
  const int low = blurredRow.front();
  const int high = blurredRow.back();
  for (std::size_t i = 1; i < blurredRow.size(); ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i));
    EXPECT_GE(blurredRow[i], blurredRow[i - 1] - 1);
    const double share = double(blurredRow[i - 1] - low) / (high - low);
    if (share > 0.1 && share < 0.9) {
      EXPECT_GT(blurredRow[i], blurredRow[i - 1]);
    }
  }
}

// The window's very first frame already holds the blurred strip: it is drawn before that frame,
// not grabbed from it and shown in the next.
TEST_F(PickerBlurTest, FirstFrameHoldsTheBlurredStrip) {
  world_->appState.setOpeningLink(true);
  engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/ContentView.qml")));
  ASSERT_FALSE(engine_->rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
  ASSERT_NE(window, nullptr);
  QImage first;
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [&] { first = window->grabWindow(); },
      Qt::SingleShotConnection);
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first.isNull(); }, 5000));

  QQuickItem* icon = findItem(window->contentItem(), QStringLiteral("icon"));
  ASSERT_NE(icon, nullptr);
  const qreal ratio = window->effectiveDevicePixelRatio();
  const QRectF box = icon->mapRectToScene(icon->boundingRect());
  const QImage plain = first.convertToFormat(QImage::Format_ARGB32);
  const int background = qGray(plain.pixel(0, 0));
  // The white square's middle, a little left of its centre (the busy indicator is centred in
  // the window, between the two icons).
  const int middle = qGray(plain.pixel(qRound((box.left() + box.width() / 3) * ratio),
                                       qRound(box.center().y() * ratio)));
  // Faint, as the picker fades in, but there.
  EXPECT_GT(middle - background, 30) << "background " << background << ", icon " << middle;
  QQuickItem* sharp = findItem(window->contentItem(), QStringLiteral("sharpStrip"));
  ASSERT_NE(sharp, nullptr);
  EXPECT_EQ(sharp->opacity(), 0.0) << "what shows is the blurred strip";
}

TEST(ImageBlurTest, SpreadsAStepIntoOneRampAtAnyRadius) {
  for (const qreal radius : {1.0, 4.0, 8.0, 16.0}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    QImage step(160, 40, QImage::Format_ARGB32_Premultiplied);
    step.fill(Qt::black);
    for (int y = 0; y < step.height(); ++y) {
      for (int x = 80; x < step.width(); ++x) step.setPixel(x, y, qRgb(255, 255, 255));
    }
    const QImage blurred = blurredImage(step, radius);
    ASSERT_EQ(blurred.size(), step.size());
    const std::vector<int> values = row(blurred, 20, 40, 80);
    for (std::size_t i = 1; i < values.size(); ++i) {
      EXPECT_GE(values[i], values[i - 1] - 1);
      const double share =
          double(values[i - 1] - values.front()) / (values.back() - values.front());
      if (share > 0.1 && share < 0.9) {
        EXPECT_GT(values[i], values[i - 1]);
      }
    }
    const Edge edge = edgeOf(values);
    // A Gaussian's 10%-90% width is about 2.56 deviations.
    EXPECT_GE(edge.width, static_cast<int>(2 * radius));
    EXPECT_LE(edge.width, static_cast<int>(3.2 * radius) + 2);
    EXPECT_NEAR(edge.middle, 40, 1.5);
  }
}

}  // namespace
}  // namespace corvane::testing
