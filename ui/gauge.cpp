/*
 * The gauge paints its own bar and text. On first construction it installs, once per process, a
 * factory that shows it to screen readers as a progress bar whose value is read from Progress().
 * SetProgress clamps, repaints and sends a value-change event.
 */
#include "ui/gauge.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

namespace trawlex::ui {
namespace {

// For screen readers the gauge is a progress bar from 0 to 100 with its value.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit GaugeAccessible(QWidget* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  // Always reads the widget's value, so it never goes stale.
  QVariant currentValue() const override { return static_cast<const TGauge*>(widget())->Progress(); }
  // Read-only: a screen reader cannot set the value.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* GaugeAccessibleFactory(const QString& class_name, QObject* object) {
  // Matches only TGauge; for other objects it returns nullptr, so they get other interfaces.
  if (class_name == QLatin1String(TGauge::staticMetaObject.className()) && object && object->isWidgetType())
    return new GaugeAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  // A function-local static makes the installation run only on the first construction.
  static const bool factory = (QAccessible::installFactory(GaugeAccessibleFactory), true);
  (void)factory;
  QFont f = font();
  f.setBold(true);
  setFont(f);
}

void TGauge::SetProgress(int value) {
  const int clamped = std::clamp(value, 0, 100);
  // An unchanged value, such as 150 given twice (both 100), neither repaints nor notifies.
  if (clamped == progress_) return;
  progress_ = clamped;
  update();
  QAccessibleValueChangeEvent changed(this, progress_);
  QAccessible::updateAccessibility(&changed);
}

QString TGauge::Text() const { return QString::number(progress_) + "%"; }

void TGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A 1-pixel black border; the bar fills the inside from the bottom up.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  p.fillRect(rect(), Qt::black);
  p.fillRect(inner, back_);
  // Truncates: an inner height of 223 at 58 fills 129 pixels.
  const int filled = inner.height() * progress_ / 100;
  // The top is inner.bottom() + 1 - filled, so the bar rests on the bottom; at 0 the rectangle is
  // empty.
  p.fillRect(QRect(inner.left(), inner.bottom() + 1 - filled, inner.width(), filled), fore_);
  p.setPen(Qt::black);
  p.drawText(inner, Qt::AlignCenter, Text());
}

}  // namespace trawlex::ui
