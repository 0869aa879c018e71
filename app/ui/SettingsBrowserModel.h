#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"

namespace corvane {

/// A configured list of strings as the views show it; an absent one is empty.
QStringList toStringList(const std::optional<std::vector<std::string>>& values);

/// The configured browsers as the settings window lists them: in the file's order, which is the
/// picker's, with what the desktop knows of each (its name, whether it is installed) and the
/// configuration check's warnings about its entry.
class SettingsBrowserModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The settings window's browsers come from SettingsController")
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

 public:
  enum Role {
    nameRole = Qt::UserRole + 1,
    titleRole,
    shortcutRole,
    isDefaultRole,
    hiddenRole,
    privateWindowRole,
    profileRole,
    domainsRole,
    urlsRole,
    appsRole,
    argumentsRole,
    workspacesRole,
    installedRole,
    iconSourceRole,
    warningsRole,
  };
  Q_ENUM(Role)

  struct Row {
    Browser browser;
    /// The entry's Name, or the desktop file id when there is no entry.
    QString title;
    bool installed = false;
    QStringList warnings;

    bool operator==(const Row&) const = default;
  };

  explicit SettingsBrowserModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<Row>& rows() const { return rows_; }

  /// Shows `rows`: a row that moved is moved, a changed row changed in place, so that the
  /// view keeps its delegates (and the keyboard focus in them); anything else resets.
  void setRows(std::vector<Row> rows);

 signals:
  void countChanged();

 private:
  std::vector<Row> rows_;
};

}  // namespace corvane
