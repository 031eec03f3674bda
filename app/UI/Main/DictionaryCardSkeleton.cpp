/*
 * Draws three bars whose shared opacity follows a looping animation. Each animation step stores
 * the new opacity and asks for a repaint, and the paint handler reads the stored value. Showing
 * the widget starts the loop and hiding it stops it, so a hidden placeholder costs no timer ticks.
 */
#include "app/UI/Main/DictionaryCardSkeleton.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quillora::app {

DictionaryCardSkeleton::DictionaryCardSkeleton(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("词典查询中"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Fade out and back in: 0.7 s each way, eased, for ever.
    pulse_.setDuration(1400);
    pulse_.setKeyValueAt(0.0, 0.9);
    pulse_.setKeyValueAt(0.5, 0.35);
    pulse_.setKeyValueAt(1.0, 0.9);
    // The curve eases the whole cycle, not each half; being symmetric, it still reaches the middle
    // key at 0.7 s.
    pulse_.setEasingCurve(QEasingCurve::InOutSine);
    pulse_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
}

QSize DictionaryCardSkeleton::sizeHint() const {
    // 220 wide, the longest bar, and 3 * 9 + 2 * 7 = 41 high.
    return {barWidths[1], 3 * barHeight + 2 * barSpacing};
}

void DictionaryCardSkeleton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    opacity_ = 0.9;
    pulse_.start();
}

void DictionaryCardSkeleton::hideEvent(QHideEvent* event) {
    pulse_.stop();
    QWidget::hideEvent(event);
}

void DictionaryCardSkeleton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    int y = 0;
    for (int width : barWidths) {
        // Bars shrink to a narrow widget: at 150 pixels they are 130, 150 and 150 wide.
        painter.drawRoundedRect(QRectF(0, y, std::min(width, this->width()), barHeight), 4, 4);
        y += barHeight + barSpacing;
    }
}

} // namespace quillora::app
