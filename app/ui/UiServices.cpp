#include "ui/UiServices.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QScreen>
#include <QStringList>
#include <string>
#include <vector>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "ui/BrowserIconProvider.h"
#include "ui/BrowserListModel.h"

namespace corvane {

namespace {

UiServices* currentServices = nullptr;

// The freedesktop icon directories. Qt's generic desktop theme has them, but some platform
// plugins (offscreen, or a desktop's own theme plugin) search only their own.
void addIconThemeDirectories() {
  QStringList paths = QIcon::themeSearchPaths();
  QStringList wanted;
  const QString home = QDir::homePath();
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", home + "/.local/share");
  wanted << home + QStringLiteral("/.icons") << dataHome + QStringLiteral("/icons");
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& directory : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    wanted << directory + QStringLiteral("/icons");
  }
  bool changed = false;
  for (const QString& path : wanted) {
    if (!paths.contains(path)) {
      paths << path;
      changed = true;
    }
  }
  if (changed) QIcon::setThemeSearchPaths(paths);
}

}  // namespace

UiServices* UiServices::current() {
  return currentServices;
}

void UiServices::setCurrent(UiServices* services) {
  currentServices = services;
}

void prepareEngine(QQmlEngine& engine, UiServices& services) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  addIconThemeDirectories();
  // Without a desktop session Qt knows no icon theme; Adwaita is the freedesktop theme that
  // every Debian desktop carries, and it inherits hicolor, where browsers put their icons.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  auto* icons = new BrowserIconProvider(services.desktop);
  engine.addImageProvider(QStringLiteral("browsericon"), icons);
  // The picker's icons are read on other cores while its views are built.
  if (services.appState.openingLink()) {
    std::vector<std::string> shown;
    for (const Browser& browser :
         BrowserListModel::shownOf(services.appState.browsers().availableBrowsers(
             BrowsersModel::MissingBrowsers::ignore))) {
      shown.push_back(browser.name);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int pixels = qRound(BrowserIconProvider::kPickerIconSize * ratio);
    icons->prefetch(shown, QSize(pixels, pixels));
  }
}

}  // namespace corvane
