#include "ui/PickerController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <chrono>
#include <string>

#include "AppState.h"
#include "Log.h"
#include "config/BrowsersModel.h"
#include "config/ConfigCheck.h"
#include "config/ConfigLoader.h"
#include "config/Remember.h"
#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"
#include "platform/DesktopIntegration.h"
#include "platform/linux/Launcher.h"
#include "routing/BrowserOpen.h"
#include "storage/LinkHistory.h"
#include "storage/Storage.h"
#include "ui/UiServices.h"
#include "ui/WindowActivation.h"
#include "ui/WindowManager.h"

namespace corvane {

namespace {

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
      return true;
    default:
      return false;
  }
}

bool hasShift(int modifiers) {
  return (modifiers & Qt::ShiftModifier) != 0;
}

bool hasControl(int modifiers) {
  return (modifiers & Qt::ControlModifier) != 0;
}

// The window the input event went to: the focused one, else (a click needs no focus) the
// picker's.
QWindow* inputWindow() {
  if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && qobject_cast<QQuickWindow*>(window)) return window;
  }
  return nullptr;
}

}  // namespace

PickerController::PickerController(AppState& state, const Applications& applications,
                                   ApplicationStarter& starter, Storage& storage,
                                   xdg::StartupTokens* startupTokens, DesktopIntegration* desktop,
                                   QObject* parent)
    : QObject(parent),
      state_(state),
      applications_(applications),
      starter_(starter),
      storage_(storage),
      startupTokens_(startupTokens),
      desktop_(desktop) {
  browsers_.setParent(this);
  noticeTimer_.setSingleShot(true);
  noticeTimer_.setInterval(kNoticeMilliseconds);
  connect(&noticeTimer_, &QTimer::timeout, this, [this] { setNotice({}); });
  browsers_.setNameLookup([&applications](const std::string& desktopId) {
    return applications.applicationName(desktopId);
  });
  QPointer<PickerController> self(this);
  const auto reload = [self] {
    if (self) self->reloadBrowsers();
  };
  state_.onOpeningLinkChanged(reload);
  state_.onUrlChanged(reload);
  // A failure concerns the link it was for; the next one starts without it.
  std::optional<std::string> shown = state_.url();
  state_.onUrlChanged([self, shown]() mutable {
    if (!self || self->state_.url() == shown) return;
    shown = self->state_.url();
    self->setLaunchError({});
  });
  state_.browsers().onBrowsersChanged(reload);
  reloadBrowsers();
}

PickerController* PickerController::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  if (!services) return nullptr;
  return new PickerController(services->appState, services->applications, services->starter,
                              services->storage, services->startupTokens, &services->desktop);
}

void PickerController::setShiftPressed(bool pressed) {
  if (isShiftPressed_ == pressed) return;
  isShiftPressed_ = pressed;
  emit isShiftPressedChanged();
}

void PickerController::reloadBrowsers() {
  // Routing has already logged the missing browsers for this link.
  browsers_.setBrowsers(
      state_.browsers().availableBrowsers(BrowsersModel::MissingBrowsers::ignore));
}

QString PickerController::configFile() const {
  return QString::fromStdString(ConfigLoader::configFilePath().string());
}

QString PickerController::keyCharacter(const QString& text, int key, int modifiers) {
  const bool command =
      (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) != 0;
  if (!text.isEmpty()) {
    const char32_t first = text.toUcs4().value(0);
    const bool control = first < 0x20 || first == 0x7f;
    if (!control || !command) return QString::fromUcs4(&first, 1);
  }
  // Control, Meta or Alt with a letter or digit: the shortcut is the key's own character.
  if (command) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      const QChar letter(static_cast<char16_t>(key));
      return hasShift(modifiers) ? QString(letter) : QString(letter.toLower());
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(static_cast<char16_t>(key)));
  }
  return {};
}

std::optional<Browser> PickerController::browserForKey(const std::vector<Browser>& browsers,
                                                       const QString& key) {
  for (const Browser& browser : browsers) {
    const QString shortcut = QString::fromStdString(browser.shortcut.value_or(std::string()));
    if (shortcut == key || shortcut.toUpper() == key) return browser;
  }
  return std::nullopt;
}

void PickerController::keyPressed(const QString& text, int key, int modifiers) {
  if (isModifierKey(key)) {
    setShiftPressed(key == Qt::Key_Shift || hasShift(modifiers));
    return;
  }
  if (key == Qt::Key_Escape) {
    if (state_.url()) closePicker();
    return;
  }
  const QString character = keyCharacter(text, key, modifiers);
  if (character.isEmpty()) return;
  const std::optional<std::string> url = state_.url();
  if (!url) return;
  // Control+C copies, as everywhere else, before any shortcut "c" is looked for.
  if (key == Qt::Key_C && (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                                        Qt::ShiftModifier)) == Qt::ControlModifier) {
    copyLink();
    return;
  }

  const bool shift = hasShift(modifiers);
  setShiftPressed(shift);
  const std::optional<Browser> browser = browserForKey(
      state_.browsers().availableBrowsers(BrowsersModel::MissingBrowsers::ignore), character);
  if (shift) pin(browser);
  if (!browser) return;
  if (hasControl(modifiers)) {
    rememberAndOpen(withModifiers(*browser, modifiers), *url);
  } else {
    open(withModifiers(*browser, modifiers), *url);
  }
}

Browser PickerController::withModifiers(Browser browser, int modifiers) {
  // Alt opens the link in a private window, as `private = true` would.
  if ((modifiers & Qt::AltModifier) != 0) browser.privateWindow = true;
  return browser;
}

void PickerController::pin(const std::optional<Browser>& browser) {
  storage_.setLastPinnedTime(Date(std::chrono::system_clock::now()));
  storage_.setPinnedBrowser(browser ? std::optional<std::string>(browser->entryKey())
                                    : std::nullopt);
}

bool PickerController::start(const Browser& browser, const std::string& url) {
  if (startupTokens_) {
    // A fresh token for this input event; never the one the picker itself was shown with,
    // which is spent. Without one the browser gets none.
    QWindow* window = inputWindow();
    startupTokens_->handOn(window ? WindowActivation::tokenForLaunch(*window, browser.name)
                                  : std::nullopt);
  }
  if (const std::optional<std::string> error =
          openInBrowser(browser, url, applications_, starter_).error) {
    // The link is not lost: it stays offered, with the reason in the picker, for another pick.
    Log::shared().log("Cannot open the link: " + *error, Log::Level::error);
    setLaunchError(QString::fromStdString("Cannot start " + browser.displayName() + ": " + *error));
    return false;
  }
  setLaunchError({});
  return true;
}

void PickerController::decided() {
  // Sent once the browser runs: the user waits on the browser, not on the notification.
  if (pendingNotice_) {
    if (desktop_) desktop_->notify(pendingNotice_->first, pendingNotice_->second);
    pendingNotice_.reset();
  }
  // The picker's link is decided: the next waiting link is offered, and with none the process
  // may end, unless another link still needs it.
  state_.takeOfferedLink();
  if (!state_.url() && state_.servingClipboard()) WindowManager::hideWindows();
  starter_.terminate();
}

void PickerController::open(const Browser& browser, const std::string& url) {
  if (!start(browser, url)) return;
  recordRoutedLink(state_.config(), {.link = url, .browser = browser.entryKey(), .rule = "picker"});
  decided();
}

void PickerController::remember(const Browser& browser, const std::string& url) {
  auto result =
      rememberInFile(ConfigLoader::configFilePath(), url, LinkForm::routed, browser.entryKey());
  std::string message;
  bool added = false;
  if (const auto* error = std::get_if<ConfigEditError>(&result)) {
    message = "Nothing was remembered: " +
              formatDiagnostic({error->file, error->position.line, error->position.column,
                                ConfigDiagnostic::Severity::error, error->description});
  } else {
    const RememberOutcome& outcome = std::get<RememberOutcome>(result);
    added = outcome.kind == RememberOutcome::Kind::added;
    message = outcome.message;
  }
  Log::shared().log("remember: " + message, added ? Log::Level::notice : Log::Level::warning);
  setNotice(QString::fromStdString(message));
  pendingNotice_.emplace(added ? "Corvane remembered your choice" : "Corvane did not remember it",
                         message);
}

void PickerController::rememberAndOpen(const Browser& browser, const std::string& url) {
  // Written before the browser starts: the process may end as soon as the link is decided.
  remember(browser, url);
  if (start(browser, url)) {
    recordRoutedLink(state_.config(),
                     {.link = url, .browser = browser.entryKey(), .rule = "picker"});
    decided();
  } else {
    pendingNotice_.reset();
  }
}

void PickerController::rememberBrowser(int row) {
  const std::optional<std::string> url = state_.url();
  if (!url) return;
  if (const std::optional<Browser> browser = browsers_.browserAt(row)) {
    rememberAndOpen(*browser, *url);
  }
}

void PickerController::copyLink() {
  const std::optional<std::string> url = state_.url();
  if (!url) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!watchingClipboard_) {
    watchingClipboard_ = true;
    connect(clipboard, &QClipboard::dataChanged, this, [this] {
      // Another program took the clipboard: the copy no longer needs this process.
      if (!state_.servingClipboard() || QGuiApplication::clipboard()->ownsClipboard()) return;
      state_.setServingClipboard(false);
      Log::shared().log("The clipboard no longer holds the copied link", Log::Level::debug);
      starter_.terminate();
    });
  }
  state_.setServingClipboard(true);
  clipboard->setText(QString::fromStdString(*url), QClipboard::Clipboard);
  Log::shared().log("The user copied the link from the picker: not opening " + *url,
                    Log::Level::notice);
  decided();
}

void PickerController::setNotice(QString notice) {
  // Said for a moment: over the next waiting link, if there is one, and then gone.
  if (!notice.isEmpty()) noticeTimer_.start();
  if (notice_ == notice) return;
  notice_ = std::move(notice);
  emit noticeChanged();
}

void PickerController::setLaunchError(QString error) {
  if (launchError_ == error) return;
  launchError_ = std::move(error);
  emit launchErrorChanged();
}

void PickerController::keyReleased(int key, int modifiers) {
  // The release's modifiers still hold the key being released.
  if (key == Qt::Key_Shift) {
    setShiftPressed(false);
  } else if (isModifierKey(key)) {
    setShiftPressed(hasShift(modifiers));
  }
}

void PickerController::openBrowser(int row) {
  const std::optional<std::string> url = state_.url();
  if (!url) return;
  if (const std::optional<Browser> browser = browsers_.browserAt(row)) open(*browser, *url);
}

void PickerController::chooseBrowser(int row, int modifiers) {
  const std::optional<std::string> url = state_.url();
  if (!url) return;
  const std::optional<Browser> browser = browsers_.browserAt(row);
  if (!browser) return;
  if (hasShift(modifiers)) pin(browser);
  if (hasControl(modifiers)) {
    rememberAndOpen(withModifiers(*browser, modifiers), *url);
  } else {
    open(withModifiers(*browser, modifiers), *url);
  }
}

void PickerController::closePicker() {
  // One line per link, so that each one the user gave up can be found in the log.
  while (const std::optional<std::string> link = state_.url()) {
    Log::shared().log("The user closed the picker: not opening " + *link, Log::Level::notice);
    state_.takeOfferedLink();
  }
  // Ends the process unless a link is still being routed (that one is decided as usual) or
  // the clipboard holds a copied link, which leaves nothing to show.
  if (state_.servingClipboard()) WindowManager::hideWindows();
  starter_.terminate();
}

}  // namespace corvane
