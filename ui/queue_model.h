// The queue list of the status page as a table model over trawlex::MessageQueue:
// columns "Message queue" and "Status", the head of the queue in row 0 and one empty
// row below the last entry. The model holds no copy of the queue; it follows each
// change through the notifications below (ModelDisplay calls them), in constant time.
#pragma once

#include <QAbstractTableModel>

#include "engine/display.h"

namespace trawlex::ui {

class QueueModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit QueueModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;  // entries + the blank row
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Each is called right after the engine made that change to MessageQueue. When the
  // queue changed behind the model's back (another display was installed meanwhile),
  // the model resets itself to the queue as it stands.
  void EntryAppended();      // one entry at the tail
  void HeadStatusChanged();  // the status of row 0
  void HeadRemoved();        // row 0 taken off
  void Cleared();            // every entry gone

 private:
  // The queue's entry shown in row, or nullptr for the blank row.
  const QueueEntry* EntryAt(int row) const;
  void Reset();

  int entries_;     // entries the model shows: the queue's size except inside a change
  int offset_ = 0;  // queue index = row + offset_; -1 while the removed head is announced
};

}  // namespace trawlex::ui
