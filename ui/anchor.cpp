/*
 * Anchors a child widget to a parent edge with an event filter owned by the child. The filter
 * recomputes the child's rectangle on every parent resize from its design rectangle, shifted or
 * stretched by how far the parent's size is from its design size.
 */
#include "ui/anchor.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace trawlex::ui {
namespace {

class AnchorFilter : public QObject {
 public:
  AnchorFilter(QWidget* child, const QRect& design, const QSize& design_parent, Qt::Edges edges)
      : QObject(child), child_(child), design_(design), parent_(design_parent), edges_(edges) {}

  void Place(const QSize& now) {
    // With a design parent 400 wide that is now 500, dw is 100: a right-anchored child at left 300
    // moves to 400, and one anchored left and right grows from 200 to 300 wide.
    int dw = now.width() - parent_.width(), dh = now.height() - parent_.height();
    QRect r = design_;
    if (edges_ & Qt::RightEdge) {
      if (edges_ & Qt::LeftEdge)
        r.setWidth(r.width() + dw);
      else
        r.moveLeft(r.left() + dw);
    }
    if (edges_ & Qt::BottomEdge) {
      if (edges_ & Qt::TopEdge)
        r.setHeight(r.height() + dh);
      else
        r.moveTop(r.top() + dh);
    }
    child_->setGeometry(r);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) Place(child_->parentWidget()->size());
    // Returning false lets the parent handle its own resize as well.
    return false;
  }

 private:
  QWidget* child_;
  QRect design_;
  QSize parent_;
  Qt::Edges edges_;
};

}  // namespace

void Anchor(QWidget* child, const QRect& design, const QSize& design_parent, Qt::Edges edges) {
  auto* filter = new AnchorFilter(child, design, design_parent, edges);
  child->parentWidget()->installEventFilter(filter);
  // Placed at once; a parent without a valid size yet gives dw = dh = 0, which keeps design as it
  // is.
  filter->Place(child->parentWidget()->size().isValid() ? child->parentWidget()->size() : design_parent);
}

}  // namespace trawlex::ui
