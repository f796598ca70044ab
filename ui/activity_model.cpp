/*
 * A table model over the engine's recent-activity list that reads each cell through a member
 * pointer picked by its column. Its row count follows the list through EntryAdded and Trimmed,
 * each wrapped in Qt's begin/end notifications. When the list's size does not match the one change
 * that was announced, the model resets itself instead.
 */
#include "ui/activity_model.h"

#include <QColor>

namespace trawlex::ui {
namespace {

// The columns in their order, with their headings.
struct Column {
  const char* heading;
  // Pointer to the ActivityEntry string that the column shows; data() reads it with entry->*field.
  std::string ActivityEntry::*field;
};
constexpr Column kColumns[] = {
    {"Date", &ActivityEntry::Date}, {"Message", &ActivityEntry::Message}, {"Points", &ActivityEntry::Points},
    {"Action", &ActivityEntry::Action}, {"From", &ActivityEntry::From}, {"To", &ActivityEntry::To},
    {"Subject", &ActivityEntry::Subject},
};
constexpr int kColumnCount = int(std::size(kColumns));
// Columns 0 to 3 are red for spam entries; the remaining three keep the view's colour.
constexpr int kRedColumns = 4;  // Date, Message, Points and Action of a spam entry

}  // namespace

ActivityModel::ActivityModel(QObject* parent) : ListModel(RecentActivity(), parent) {}

int ActivityModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() < 0 || index.column() >= kColumnCount) return {};
  const ActivityEntry* entry = EntryAt(index.row());
  // EntryAt gives nullptr for the blank row below the last entry, which shows nothing.
  if (!entry) return {};
  if (role == Qt::DisplayRole) {
    const std::string& text = entry->*kColumns[index.column()].field;
    return QString::fromLocal8Bit(text);
  }
  if (role == Qt::ForegroundRole && entry->IsSpam && index.column() < kRedColumns) return QColor(255, 0, 0);
  return {};
}

QVariant ActivityModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
    return QString::fromLatin1(kColumns[section].heading);
  return ListModel::headerData(section, orientation, role);
}

void ActivityModel::EntryAdded() {
  // Only a list exactly one longer than the shown rows is one insertion; with 5 rows shown and 7
  // entries, the model resets.
  if (long(list_.size()) != long(entries_) + 1) return Reset();
  // While the insertion is announced, row 0 must still show what is now the second entry.
  offset_ = 1;
  // With shift_from_ at 0, EntryAt maps row r to list index r + 1, so the rows already shown keep
  // their old entries.
  beginInsertRows(QModelIndex(), 0, 0);
  ++entries_;
  offset_ = 0;
  endInsertRows();
}

void ActivityModel::Trimmed() {
  int size = int(list_.size());
  // A list longer than the rows shown was not just trimmed.
  if (size > entries_) return Reset();
  if (size == entries_) return;
  // With 10 rows shown and 7 entries left, rows 7 to 9 are removed.
  beginRemoveRows(QModelIndex(), size, entries_ - 1);
  entries_ = size;
  endRemoveRows();
}

}  // namespace trawlex::ui
