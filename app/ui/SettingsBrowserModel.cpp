/*
 * Offers the configured browsers to QML as a flat list and takes over a new list with as little
 * disturbance to the view as it can. data() maps a role to a field of the row and gives absent
 * optional settings as false, empty text or an empty list. setRows() tries, in this order: no
 * change, one moved row, rows changed in place, and a full reset.
 */
#include "ui/SettingsBrowserModel.h"

#include <string>
#include <utility>

#include "ui/BrowserIconProvider.h"

namespace corvane {

QStringList toStringList(const std::optional<std::vector<std::string>>& values) {
  QStringList list;
  if (!values) return list;
  for (const std::string& value : *values) list << QString::fromStdString(value);
  return list;
}

// A valid parent is a row, and rows of a flat list have no children.
int SettingsBrowserModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant SettingsBrowserModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const Browser& browser = row.browser;
  switch (role) {
    case nameRole:
      return QString::fromStdString(browser.name);
    case titleRole:
      return row.title;
    case shortcutRole:
      return QString::fromStdString(browser.shortcut.value_or(""));
    case isDefaultRole:
      return browser.isDefault.value_or(false);
    case hiddenRole:
      return browser.hidden.value_or(false);
    case privateWindowRole:
      return browser.privateWindow.value_or(false);
    case profileRole:
      return QString::fromStdString(browser.profile.value_or(""));
    case domainsRole:
      return toStringList(browser.domains);
    case urlsRole:
      return toStringList(browser.urls);
    case appsRole:
      return toStringList(browser.apps);
    case argumentsRole:
      return toStringList(browser.arguments);
    case workspacesRole:
      return toStringList(browser.workspaces);
    case installedRole:
      return row.installed;
    case iconSourceRole:
      return QStringLiteral("image://browsericon/") + BrowserIconProvider::requestId(browser.name);
    case warningsRole:
      return row.warnings;
    default:
      return {};
  }
}

QHash<int, QByteArray> SettingsBrowserModel::roleNames() const {
  return {
      {nameRole, "name"},           {titleRole, "title"},
      {shortcutRole, "shortcut"},   {isDefaultRole, "isDefault"},
      {hiddenRole, "hidden"},       {privateWindowRole, "privateWindow"},
      {profileRole, "profile"},     {domainsRole, "domains"},
      {urlsRole, "urls"},           {appsRole, "apps"},
      {argumentsRole, "arguments"}, {workspacesRole, "workspaces"},
      {installedRole, "installed"}, {iconSourceRole, "iconSource"},
      {warningsRole, "warnings"},
  };
}

void SettingsBrowserModel::setRows(std::vector<Row> rows) {
  if (rows == rows_) return;
  if (rows.size() == rows_.size()) {
    // One row taken out and put in elsewhere: the others are unchanged.
    for (std::size_t from = 0; from < rows_.size(); ++from) {
      // With A B C D, from 0 and to 2: taking A out leaves B C D, putting it in at 2 gives B C A
      // D. So "to" is the row's index in the finished list.
      for (std::size_t to = 0; to < rows_.size(); ++to) {
        if (from == to) continue;
        std::vector<Row> moved = rows_;
        Row row = moved[from];
        moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
        moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), row);
        if (moved != rows) continue;
        // Qt counts the destination before the row leaves.
        const int destination = static_cast<int>(to > from ? to + 1 : to);
        // In the same example the destination is 3, the place before D while A still stands at 0.
        // Moving up needs no correction: from 2 to 0 has destination 0.
        beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, destination);
        rows_ = std::move(rows);
        endMoveRows();
        return;
      }
    }
    // Same length but no single move, as when A B C D becomes D B C A: rows 0 and 3 are
    // overwritten where they stand.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == rows_[i]) continue;
      rows_[i] = rows[i];
      emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    return;
  }
  // The lengths differ on this path, so countChanged below always announces a new count.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  emit countChanged();
}

}  // namespace corvane
