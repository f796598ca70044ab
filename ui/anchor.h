// Fixed-position children that keep their distance to chosen edges of their parent
// as it is resized, like anchored controls of a form designed at a fixed size.
#pragma once

#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

namespace trawlex::ui {

// Places child at design (its rectangle when the parent has design_parent size) and
// keeps it there as the parent grows: anchored to the right edge it moves with it,
// anchored to both left and right it stretches (likewise top and bottom).
void Anchor(QWidget* child, const QRect& design, const QSize& design_parent,
            Qt::Edges edges = Qt::LeftEdge | Qt::TopEdge);

}  // namespace trawlex::ui
