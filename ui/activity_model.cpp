#include "ui/activity_model.h"

#include <QColor>

namespace trawlex::ui {
namespace {

// The columns in their order, with their headings.
struct Column {
  const char* heading;
  std::string ActivityEntry::*field;
};
constexpr Column kColumns[] = {
    {"Date", &ActivityEntry::Date}, {"Message", &ActivityEntry::Message}, {"Points", &ActivityEntry::Points},
    {"Action", &ActivityEntry::Action}, {"From", &ActivityEntry::From}, {"To", &ActivityEntry::To},
    {"Subject", &ActivityEntry::Subject},
};
constexpr int kColumnCount = int(std::size(kColumns));
constexpr int kRedColumns = 4;  // Date, Message, Points and Action of a spam entry

}  // namespace

ActivityModel::ActivityModel(QObject* parent) : QAbstractTableModel(parent), entries_(int(RecentActivity().size())) {}

int ActivityModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : entries_ + 1; }

int ActivityModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

const ActivityEntry* ActivityModel::EntryAt(int row) const {
  const std::deque<ActivityEntry>& list = RecentActivity();
  if (row < 0 || row >= entries_) return nullptr;
  long i = long(row) + offset_;
  if (i < 0 || i >= long(list.size())) return nullptr;
  return &list[std::size_t(i)];
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() < 0 || index.column() >= kColumnCount) return {};
  const ActivityEntry* entry = EntryAt(index.row());
  if (!entry) return {};
  if (role == Qt::DisplayRole) {
    const std::string& text = entry->*kColumns[index.column()].field;
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
  }
  if (role == Qt::ForegroundRole && entry->IsSpam && index.column() < kRedColumns) return QColor(255, 0, 0);
  return {};
}

QVariant ActivityModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
    return QString::fromLatin1(kColumns[section].heading);
  return QAbstractTableModel::headerData(section, orientation, role);
}

void ActivityModel::EntryAdded() {
  if (long(RecentActivity().size()) != long(entries_) + 1) return Reset();
  // While the insertion is announced, row 0 must still show what is now the second entry.
  offset_ = 1;
  beginInsertRows(QModelIndex(), 0, 0);
  ++entries_;
  offset_ = 0;
  endInsertRows();
}

void ActivityModel::Trimmed() {
  int size = int(RecentActivity().size());
  if (size > entries_) return Reset();
  if (size == entries_) return;
  beginRemoveRows(QModelIndex(), size, entries_ - 1);
  entries_ = size;
  endRemoveRows();
}

void ActivityModel::Cleared() {
  if (!RecentActivity().empty()) return Reset();
  if (entries_ == 0) return;
  beginRemoveRows(QModelIndex(), 0, entries_ - 1);
  entries_ = 0;
  endRemoveRows();
}

void ActivityModel::Reset() {
  beginResetModel();
  entries_ = int(RecentActivity().size());
  offset_ = 0;
  endResetModel();
}

}  // namespace trawlex::ui
