// The window's two lists (the queue list and the recent-activity list) as readable
// tables: cells too long for their column are cut with "…" where it loses least (a
// path in its folder, so that the file name shows; a date on the left, so that the
// time shows) and show their full text as a tooltip; the column widths the user drags
// are kept, and room beyond them is shared among the columns that hold text.
#pragma once

#include <QObject>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace trawlex::ui {

// A path cut to fit room: whole when it fits; else the file name whole after as much
// of the folder as fits ("/srv/ma…/00042.msg"); else the end of the file name.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int room);

// Draws a list's cells, each column cut in its own way, and gives the full text of a
// cut cell as its tooltip.
class TCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // The way of cutting a path (ElidePath), beside Qt's ways.
  static constexpr int kElidePath = 100;
  // elide: the way each column is cut where it is not Qt::ElideRight.
  TCellDelegate(std::map<int, int> elide, QObject* parent);

  // The cell's text as it shows: cut with "…" when it does not fit in its cell.
  QString ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  // The cell's full text when it does not fit in its cell, else empty text.
  QString CutText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  std::map<int, int> elide_;
};

// The column widths of a list. The widths it keeps are those the user chose (or the
// defaults), as at the list's normal size. Where the list is wider, the extra room
// goes to the growing columns in proportion to their widths; where it is narrower, the
// shrinking column gives up room down to a minimum, and then the list scrolls (when
// it has a scroll bar). A column the user drags keeps the width dragged.
class TColumnFitter : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMinimumWidth = 20;

  TColumnFitter(QTableView* view, std::vector<int> defaults, std::vector<int> growing, int shrinking);

  const std::vector<int>& Widths() const { return widths_; }
  // Takes widths (one per column, each at least kMinimumWidth) and lays the columns out.
  void SetWidths(const std::vector<int>& widths);
  // The widths as stored in trawlex.ini: "110,117,49"; and back, with the defaults
  // for a text that does not give one sensible width per column.
  std::string Text() const;
  void SetText(const std::string& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lays the columns out for the list's present width; keep: a column that keeps
  // its present share of the room.
  void Fit(int keep = -1);
  void Dragged(int column, int width);

  QTableView* view_;
  std::vector<int> defaults_, widths_, growing_, shares_;
  int shrinking_;
  bool fitting_ = false;
};

}  // namespace trawlex::ui
