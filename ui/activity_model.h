// The recent-activity list as a table model over trawlex::RecentActivity(): seven
// columns "Date", "Message", "Points", "Action", "From", "To", "Subject", the newest
// entry in row 0 and one empty row below the last entry. A spam entry shows its first
// four cells in red (Qt::ForegroundRole); every other cell leaves the colour to the
// view. The model holds no copy of the list; it follows each change through the
// notifications below (ModelDisplay calls them), in constant time per entry.
#pragma once

#include <QAbstractTableModel>

#include "engine/activity_log.h"

namespace trawlex::ui {

class ActivityModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ActivityModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;  // entries + the blank row
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Each is called right after the engine made that change to the list. When the list
  // changed behind the model's back (another display was installed meanwhile), the
  // model resets itself to the list as it stands.
  void EntryAdded();  // one entry at the top
  void Trimmed();     // the oldest entries cut off from the bottom
  void Cleared();     // every entry gone

 private:
  // The list's entry shown in row, or nullptr for the blank row.
  const ActivityEntry* EntryAt(int row) const;
  void Reset();

  int entries_;     // entries the model shows: the list's size except inside a change
  int offset_ = 0;  // list index = row + offset_; 1 while the new top entry is announced
};

}  // namespace trawlex::ui
