#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppState;
class Applications;
class ApplicationStarter;

/// The main window's "Recent links": the history's latest links, where each went and why, and
/// "Open in…" another entry for a link that went to the wrong one.
class RecentLinksController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  /// Newest first: {number, time, link, host, browser, rule} each.
  Q_PROPERTY(QVariantList links READ links NOTIFY linksChanged FINAL)
  /// The configured entries a link can be opened in again, by name or name/profile.
  Q_PROPERTY(QStringList entries READ entries CONSTANT FINAL)
  /// What the last "Open in…" did; "" before any.
  Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)

 public:
  /// How many links the window lists.
  static constexpr int kShown = 8;

  RecentLinksController(AppState& state, const Applications& applications,
                        ApplicationStarter& starter, QObject* parent = nullptr);

  static RecentLinksController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  QVariantList links() const { return links_; }
  QStringList entries() const;
  QString status() const { return status_; }

  /// Reads the history again (when the window appears).
  Q_INVOKABLE void refresh();
  /// Opens the link numbered `number` in `entry`; false, with the reason in `status`, when it
  /// cannot be.
  Q_INVOKABLE bool openIn(int number, const QString& entry);

 signals:
  void linksChanged();
  /// Also when the same status is said again, so that it is announced again.
  void statusChanged();

 private:
  AppState& state_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  QVariantList links_;
  QString status_;
};

}  // namespace corvane
