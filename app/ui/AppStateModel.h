#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppState;

/// The program's `AppState` as the views see it: `openingLink`, `url` and whether there is a
/// link yet (`hasLink`; the picker is pending while it is false).
class AppStateModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppState)
  QML_SINGLETON
  Q_PROPERTY(bool openingLink READ openingLink NOTIFY openingLinkChanged FINAL)
  Q_PROPERTY(QString url READ url NOTIFY urlChanged FINAL)
  Q_PROPERTY(bool hasLink READ hasLink NOTIFY urlChanged FINAL)
  // The offered link's host, what the user chooses for; "" for a link without one.
  Q_PROPERTY(QString host READ host NOTIFY urlChanged FINAL)
  // The links waiting for a choice, the offered one included.
  Q_PROPERTY(int offeredLinkCount READ offeredLinkCount NOTIFY urlChanged FINAL)
  // The window's flags: frameless for a link. From here rather than spelled in QML, where the
  // first lookup of a `Qt` enum builds the whole namespace's table before the first frame.
  Q_PROPERTY(Qt::WindowFlags windowFlags READ windowFlags NOTIFY openingLinkChanged FINAL)
  // The window's title, which assistive technology reads as its name: for a link, what the
  // picker is for and which link it chooses for.
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged FINAL)

 public:
  explicit AppStateModel(AppState& state, QObject* parent = nullptr);

  static AppStateModel* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  bool openingLink() const;
  QString url() const;
  bool hasLink() const;
  QString host() const;
  int offeredLinkCount() const;
  Qt::WindowFlags windowFlags() const;
  QString windowTitle() const;
  /// "Choose a browser for example.org", with the place among the waiting links when there are
  /// several ("..., 1 of 3"); the link itself where it has no host.
  static QString pickerTitle(const QString& link, int count);

 signals:
  void openingLinkChanged();
  void urlChanged();
  void windowTitleChanged();

 private:
  AppState& state_;
};

}  // namespace corvane
