// The queue list of the status page as a table model over trawlex::MessageQueue:
// columns "Message queue" and "Status", the head of the queue in row 0 and one empty
// row below the last entry. While messages wait, the first heading gives their
// number: "Message queue (7,600)". The model follows each change of the queue through the
// notifications below and ListModel's Cleared (ModelDisplay calls them).
#pragma once

#include "engine/display.h"
#include "ui/list_model.h"

namespace trawlex::ui {

// A count as the window writes it: in the user's way of grouping digits, "7,600"
// without a locale.
QString CountText(long long count);

class QueueModel : public ListModel<QueueEntry> {
  Q_OBJECT

 public:
  explicit QueueModel(QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Each is called right after the engine made that change to MessageQueue. When the
  // queue changed behind the model's back, the model resets itself to the queue as
  // it stands.
  void EntryAppended();      // one entry at the tail
  void HeadStatusChanged();  // the status of row 0
  void HeadRemoved();        // row 0 taken off
  void EntryStatusChanged(int row);
  void EntryRemoved(int row);  // the entry that stood in row taken off

 protected:
  void CountChanged() override;
};

}  // namespace trawlex::ui
