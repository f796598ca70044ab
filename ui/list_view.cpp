/*
 * TCellDelegate decides per column how cell text is cut: by path, keeping the file name, or by a
 * Qt elide mode. It shows the whole text as a tooltip only when the shown text differs from it.
 * TColumnFitter keeps a base width per column. On every viewport resize or header drag it hands
 * spare width to the growing columns in proportion to their base widths, or takes a shortfall from
 * the one shrinking column. Text and SetText store the base widths as a comma list.
 */
#include "ui/list_view.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStringList>
#include <QTableView>
#include <QToolTip>
#include <numeric>

namespace trawlex::ui {

// ---- TCellDelegate ----

TCellDelegate::TCellDelegate(std::map<int, int> elide, QObject* parent)
    : QStyledItemDelegate(parent), elide_(std::move(elide)) {}

namespace {

// The room a cell gives its text: the style's text rectangle less its margins.
int TextRoom(const QStyleOptionViewItem& option) {
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
  // The focus-frame margin plus one pixel is taken off each side.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return text.width() - 2 * margin;
}

}  // namespace

QString ElidePath(const QString& path, const QFontMetrics& metrics, int room) {
  if (metrics.horizontalAdvance(path) <= room) return path;
  const qsizetype slash = path.lastIndexOf('/');
  // With no slash, lastIndexOf gives -1 and the name is the whole path.
  const QString name = path.mid(slash + 1);
  // The file name whole, after as much of the folder as fits before it.
  if (slash > 0) {
    // Room left for the folder after "/name"; it must hold at least an ellipsis.
    const int left = room - metrics.horizontalAdvance("/" + name);
    if (left >= metrics.horizontalAdvance(QChar(0x2026))) {
      const QString folder = metrics.elidedText(path.left(slash), Qt::ElideRight, left);
      // A folder elided to nothing falls through to cutting the name.
      if (!folder.isEmpty()) return folder + "/" + name;
    }
  }
  // Not even that: the end of the file name, where its number and extension are.
  return metrics.elidedText(path, Qt::ElideLeft, room);
}

void TCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // elide_ maps a column to kElidePath or to a Qt elide mode; columns not in it cut on the right.
  auto it = elide_.find(index.column());
  if (it != elide_.end() && it->second == kElidePath) {
    // Cut here, to fit the cell; the style then has nothing more to cut.
    if (option->rect.width() > 0) option->text = ElidePath(option->text, option->fontMetrics, TextRoom(*option));
    option->textElideMode = Qt::ElideNone;
  } else {
    option->textElideMode = it == elide_.end() ? Qt::ElideRight : Qt::TextElideMode(it->second);
  }
}

QString TCellDelegate::ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // Path columns are already cut, so their text is what shows; other columns are measured as the
  // style would cut them.
  if (opt.text.isEmpty() || opt.textElideMode == Qt::ElideNone) return opt.text;
  return opt.fontMetrics.elidedText(opt.text, opt.textElideMode, TextRoom(opt));
}

QString TCellDelegate::CutText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString full = index.data(Qt::DisplayRole).toString();
  // An empty result means nothing was cut, and helpEvent then hides any tooltip.
  return ShownText(option, index) == full ? QString() : full;
}

bool TCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index) {
  // Non-tooltip help events go to the base class.
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString full = CutText(option, index);
  if (full.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(event->globalPos(), full, view, option.rect);
  return true;
}

// ---- TColumnFitter ----

TColumnFitter::TColumnFitter(QTableView* view, std::vector<int> defaults, std::vector<int> growing, int shrinking)
    : QObject(view),
      view_(view),
      defaults_(std::move(defaults)),
      widths_(defaults_),
      growing_(std::move(growing)),
      shares_(defaults_.size(), 0),
      shrinking_(shrinking) {
  QHeaderView* header = view->horizontalHeader();
  // Turning the header's stretching off leaves the fitter alone setting section widths.
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(kMinimumWidth);
  header->setSectionResizeMode(QHeaderView::Interactive);
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) { Dragged(column, width); });
  // Viewport resizes reach eventFilter, which refits.
  view->viewport()->installEventFilter(this);
  Fit();
}

void TColumnFitter::SetWidths(const std::vector<int>& widths) {
  // A list with the wrong number of columns is ignored.
  if (widths.size() != defaults_.size()) return;
  widths_ = widths;
  for (int& w : widths_) w = std::max(w, kMinimumWidth);
  Fit();
}

std::string TColumnFitter::Text() const {
  std::string text;
  // Base widths {120, 80, 300} give "120,80,300".
  for (int w : widths_) text += (text.empty() ? "" : ",") + std::to_string(w);
  return text;
}

void TColumnFitter::SetText(const std::string& text) {
  const QStringList words = QString::fromStdString(text).split(',');
  std::vector<int> widths;
  for (const QString& word : words) {
    bool ok = false;
    const int w = word.trimmed().toInt(&ok);
    // Any unreadable or out-of-range word restores every default.
    if (!ok || w < kMinimumWidth || w > 10000) return SetWidths(defaults_);
    widths.push_back(w);
  }
  SetWidths(widths.size() == defaults_.size() ? widths : defaults_);
}

bool TColumnFitter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::Resize) Fit();
  return QObject::eventFilter(watched, event);
}

void TColumnFitter::Fit(int keep) {
  const int columns = int(widths_.size());
  const std::vector<int> before = shares_;
  std::fill(shares_.begin(), shares_.end(), 0);
  // Spare width over the base widths: a 700-pixel viewport with widths 100, 200, 300 leaves 100.
  int extra = view_->viewport()->width() - std::accumulate(widths_.begin(), widths_.end(), 0);
  // A column being dragged keeps what it has, so that it follows the mouse.
  if (keep >= 0) {
    shares_[keep] = before[keep];
    extra -= before[keep];
  }
  std::vector<int> growing;
  for (int c : growing_)
    if (c != keep) growing.push_back(c);
  if (extra > 0 && !growing.empty()) {
    long long weight = 0;
    for (int c : growing) weight += widths_[c];
    int given = 0;
    // Shares follow base widths: with growing columns of 200 and 300, 100 spare gives 40 and 60;
    // 101 spare gives 40 and 60, and the last column takes the leftover 1.
    for (int c : growing) given += shares_[c] = int(extra * widths_[c] / std::max(1LL, weight));
    shares_[growing.back()] += extra - given;  // what the rounding left
  } else if (extra < 0 && shrinking_ != keep) {
    // The shrinking column gives up the shortfall, but never below kMinimumWidth.
    shares_[shrinking_] = std::max(extra, kMinimumWidth - widths_[shrinking_]);
  }
  // While set, the sectionResized signals from resizeSection are ignored by Dragged, so they do
  // not rewrite base widths.
  fitting_ = true;
  for (int c = 0; c < columns; ++c) view_->horizontalHeader()->resizeSection(c, widths_[c] + shares_[c]);
  fitting_ = false;
}

void TColumnFitter::Dragged(int column, int width) {
  if (fitting_ || column < 0 || column >= int(widths_.size())) return;
  // The base is the dragged width less the column's share: dragged to 290 with a share of 60, the
  // base becomes 230, and Fit(column) keeps the 60 so the edge stays under the mouse.
  widths_[column] = std::max(kMinimumWidth, width - shares_[column]);
  Fit(column);
}

}  // namespace trawlex::ui
