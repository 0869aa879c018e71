#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"

namespace corvane {

/// The picker's strip: the available browsers that are not hidden, in configuration order,
/// with the shortcut under each icon (empty when there is none) and the configured profile's
/// name, which tells two entries of one browser apart (empty without one). `availableCount`
/// counts the hidden ones too, so that an empty strip can say why it is empty.
class BrowserListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the PickerController")
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged FINAL)
  Q_PROPERTY(int availableCount READ availableCount NOTIFY availableCountChanged FINAL)

 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    ShortcutRole,
    IconSourceRole,
    ProfileRole,
    /// What assistive technology reads and the tooltip shows: the browser's name as the
    /// desktop shows it, its profile and its shortcut.
    DescriptionRole
  };
  /// The desktop's name for a desktop file id, or none.
  using NameLookup = std::function<std::optional<std::string>(const std::string&)>;

  explicit BrowserListModel(QObject* parent = nullptr);
  void setNameLookup(NameLookup lookup) { nameLookup_ = std::move(lookup); }

  /// Takes the available browsers and keeps those that are not hidden.
  void setBrowsers(const std::vector<Browser>& available);
  /// Those of the available browsers that the picker shows: the ones not hidden.
  static std::vector<Browser> shownOf(const std::vector<Browser>& available);
  std::optional<Browser> browserAt(int row) const;
  /// The available browsers last given, hidden ones included.
  int availableCount() const { return availableCount_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();
  void availableCountChanged();

 private:
  QString description(const Browser& browser) const;

  std::vector<Browser> browsers_;
  int availableCount_ = 0;
  NameLookup nameLookup_;
  // Each entry is read once while the list stays as it is.
  mutable std::map<std::string, std::optional<std::string>> names_;
};

}  // namespace corvane
