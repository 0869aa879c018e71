/*
 * Turns the available browsers into the picker's rows. A new list is filtered first, and the model
 * resets only if the visible rows differ. Display names are looked up lazily when a description is
 * asked for, then kept until the next reset.
 */
#include "ui/BrowserListModel.h"

#include "ui/BrowserIconProvider.h"

namespace corvane {

BrowserListModel::BrowserListModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<Browser> BrowserListModel::shownOf(const std::vector<Browser>& available) {
  std::vector<Browser> shown;
  for (const Browser& browser : available) {
    // An unset flag counts as not hidden.
    if (!browser.hidden.value_or(false)) shown.push_back(browser);
  }
  return shown;
}

void BrowserListModel::setBrowsers(const std::vector<Browser>& available) {
  std::vector<Browser> shown = shownOf(available);
  // Handled before the early return below: going from two shown and one hidden to two shown and
  // two hidden changes this count but no row.
  if (const int count = static_cast<int>(available.size()); count != availableCount_) {
    availableCount_ = count;
    emit availableCountChanged();
  }
  if (shown == browsers_) return;
  const bool countChanges = shown.size() != browsers_.size();
  beginResetModel();
  browsers_ = std::move(shown);
  // Cleared before the reset ends, so views that read the rows again look the names up afresh.
  names_.clear();
  endResetModel();
  if (countChanges) emit countChanged();
}

std::optional<Browser> BrowserListModel::browserAt(int row) const {
  // The negative check comes first, as the cast would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= browsers_.size()) return std::nullopt;
  return browsers_[static_cast<std::size_t>(row)];
}

QString BrowserListModel::description(const Browser& browser) const {
  auto known = names_.find(browser.name);
  if (known == names_.end()) {
    // A failed lookup is stored too, so it is not repeated; the text then falls back to the id.
    known =
        names_.emplace(browser.name, nameLookup_ ? nameLookup_(browser.name) : std::nullopt).first;
  }
  QString text = QString::fromStdString(known->second.value_or(browser.name));
  // Untranslated, name "Web", profile "Work" and shortcut "w" give "Web (Work), shortcut w".
  if (browser.profile) text = tr("%1 (%2)").arg(text, QString::fromStdString(*browser.profile));
  if (browser.shortcut && !browser.shortcut->empty()) {
    text = tr("%1, shortcut %2").arg(text, QString::fromStdString(*browser.shortcut));
  }
  return text;
}

int BrowserListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(browsers_.size());
}

QVariant BrowserListModel::data(const QModelIndex& index, int role) const {
  const std::optional<Browser> browser = browserAt(index.row());
  if (!index.isValid() || !browser) return {};
  switch (role) {
    case NameRole:
      return QString::fromStdString(browser->name);
    case ShortcutRole:
      return QString::fromStdString(browser->shortcut.value_or(std::string()));
    case ProfileRole:
      return QString::fromStdString(browser->profile.value_or(std::string()));
    case DescriptionRole:
      return description(*browser);
    case IconSourceRole:
      return QStringLiteral("image://browsericon/") + BrowserIconProvider::requestId(browser->name);
    default:
      return {};
  }
}

QHash<int, QByteArray> BrowserListModel::roleNames() const {
  return {{NameRole, "name"},
          {ShortcutRole, "shortcut"},
          {IconSourceRole, "iconSource"},
          {ProfileRole, "profile"},
          {DescriptionRole, "description"}};
}

}  // namespace corvane
