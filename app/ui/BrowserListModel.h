#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <optional>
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
  enum Role { NameRole = Qt::UserRole + 1, ShortcutRole, IconSourceRole, ProfileRole };

  explicit BrowserListModel(QObject* parent = nullptr);

  /// Takes the available browsers and keeps those that are not hidden.
  void setBrowsers(const std::vector<Browser>& available);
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
  std::vector<Browser> browsers_;
  int availableCount_ = 0;
};

}  // namespace corvane
