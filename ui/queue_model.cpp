/*
 * Presents the message queue as a two-column table model (path and status) and keeps its row count
 * entries_ in step with the queue through the notification methods. Each notification first
 * compares the queue's size with entries_ and the change it expects. On any mismatch it resets
 * instead of announcing rows. After each insertion or removal, CountChanged refreshes the first
 * heading, which shows entries_.
 */
#include "ui/queue_model.h"

#include <QLocale>

#include "engine/queue.h"

namespace trawlex::ui {

QString CountText(long long count) {
  QLocale locale;
  // The C locale prints counts without grouping, so it falls back to English, where 7600 reads
  // "7,600".
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
  return locale.toString(count);
}

QueueModel::QueueModel(QObject* parent) : ListModel(MessageQueue, parent) {}

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  // Only display text is served, and only for columns 0 and 1; any other request gets an empty
  // QVariant.
  if (role != Qt::DisplayRole || !index.isValid() || index.column() < 0 || index.column() > 1) return {};
  const QueueEntry* entry = EntryAt(index.row());
  if (!entry) return {};
  const std::string& text = index.column() == 0 ? entry->path : entry->status;
  return QString::fromLocal8Bit(text);
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
    if (entries_ == 0) return QStringLiteral("Message queue");
    return QStringLiteral("Message queue (%1)").arg(CountText(entries_));
  }
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 1) return QStringLiteral("Status");
  return ListModel::headerData(section, orientation, role);
}

void QueueModel::EntryAppended() {
  // The queue must already hold exactly one entry more than the model shows: with entries_ 3 the
  // queue must have 4.
  if (long(list_.size()) != long(entries_) + 1) return Reset();
  beginInsertRows(QModelIndex(), entries_, entries_);
  ++entries_;
  endInsertRows();
  CountChanged();
}

void QueueModel::HeadStatusChanged() { EntryStatusChanged(0); }

void QueueModel::HeadRemoved() { EntryRemoved(0); }

void QueueModel::EntryStatusChanged(int row) {
  // A status change must leave the queue's size equal to entries_.
  if (row < 0 || row >= entries_ || long(list_.size()) != long(entries_)) return Reset();
  emit dataChanged(index(row, 1), index(row, 1), {Qt::DisplayRole});
}

void QueueModel::EntryRemoved(int row) {
  // The queue must already be one entry shorter: with entries_ 5 and row 2, the queue holds 4.
  if (row < 0 || row >= entries_ || long(list_.size()) != long(entries_) - 1) return Reset();
  // While the removal is announced, the rows below must still show the entries that
  // now stand one place higher in the queue.
  offset_ = -1;
  shift_from_ = row + 1;
  beginRemoveRows(QModelIndex(), row, row);
  --entries_;
  // Cleared before endRemoveRows, so views that read rows once the removal ends see the queue as
  // it now stands.
  offset_ = 0;
  shift_from_ = 0;
  endRemoveRows();
  CountChanged();
}

void QueueModel::CountChanged() { emit headerDataChanged(Qt::Horizontal, 0, 0); }

}  // namespace trawlex::ui
