// The recent-activity list as a table model over trawlex::RecentActivity(): seven
// columns "Date", "Message", "Points", "Action", "From", "To", "Subject", the newest
// entry in row 0 and one empty row below the last entry. A spam entry shows its first
// four cells in red (Qt::ForegroundRole); every other cell leaves the colour to the
// view. The model follows each change of the list through the notifications below
// and ListModel's Cleared (ModelDisplay calls them).
#pragma once

#include "engine/activity_log.h"
#include "ui/list_model.h"

namespace trawlex::ui {

class ActivityModel : public ListModel<ActivityEntry> {
  Q_OBJECT

 public:
  explicit ActivityModel(QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Each is called right after the engine made that change to the list. When the list
  // changed behind the model's back, the model resets itself to the list as it stands.
  void EntryAdded();  // one entry at the top
  void Trimmed();     // the oldest entries cut off from the bottom
};

}  // namespace trawlex::ui
