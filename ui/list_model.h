// What the queue list's and the recent-activity list's models share: a table over
// one of the engine's lists with one empty row below the last entry. The model holds
// no copy of the list; it counts the rows it shows and follows each change of the
// list through its derived class's notifications, in constant time per entry.
#pragma once

#include <QAbstractTableModel>
#include <deque>

namespace trawlex::ui {

template <class Entry>
class ListModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : entries_ + 1;  // entries + the blank row
  }

  // Called right after the engine emptied the list.
  void Cleared() {
    if (!list_.empty()) return Reset();
    if (entries_ == 0) return;
    beginRemoveRows(QModelIndex(), 0, entries_ - 1);
    entries_ = 0;
    endRemoveRows();
    CountChanged();
  }

 protected:
  // list: the engine's list, which outlives the model.
  ListModel(const std::deque<Entry>& list, QObject* parent)
      : QAbstractTableModel(parent), list_(list), entries_(int(list.size())) {}

  // The list's entry shown in row, or nullptr for the blank row.
  const Entry* EntryAt(int row) const {
    if (row < 0 || row >= entries_) return nullptr;
    long i = row >= shift_from_ ? long(row) + offset_ : long(row);
    if (i < 0 || i >= long(list_.size())) return nullptr;
    return &list_[std::size_t(i)];
  }

  // For a list that changed behind the model's back (another display was installed
  // meanwhile): shows the list as it stands.
  void Reset() {
    beginResetModel();
    entries_ = int(list_.size());
    offset_ = 0;
    shift_from_ = 0;
    endResetModel();
    CountChanged();
  }
  // Called after the number of entries changed; a derived model may show it.
  virtual void CountChanged() {}

  const std::deque<Entry>& list_;
  int entries_;     // entries the model shows: the list's size except inside a change
  // While a change at row shift_from_ is announced, the list index of the rows from
  // there on is row + offset_.
  int offset_ = 0;
  int shift_from_ = 0;
};

}  // namespace trawlex::ui
