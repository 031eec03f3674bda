#include "app/Platform/Screenshot/SelectionView.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quillora::app {

namespace {
// The dimming over the whole screen, the lighter fill of the selection and its outline.
const QColor kDim(0, 0, 0, static_cast<int>(0.22 * 255));
const QColor kSelectionFill(255, 255, 255, static_cast<int>(0.1 * 255));
constexpr double kOutlineWidth = 1.5;
} // namespace

SelectionView::SelectionView(QImage frozenScreen, QWidget* parent)
    : QWidget(parent), frozen_(std::move(frozenScreen)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

bool SelectionView::event(QEvent* event) {
    // Escape is ours while the overlay is up: without this, an Escape shortcut of the window
    // that is still active (the main window's, which closes it) would take the key first.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void SelectionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The image carries the screen's device pixel ratio, so it fills the view at its points.
    if (frozen_.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        painter.drawImage(QPointF(0, 0), frozen_);
    }
    painter.fillRect(rect(), kDim);
    if (current_.width() > 0 && current_.height() > 0) {
        painter.fillRect(current_, kSelectionFill);
        QPen outline(palette().color(QPalette::Highlight), kOutlineWidth);
        outline.setJoinStyle(Qt::MiterJoin);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(current_);
    }
}

void SelectionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    start_ = event->position();
    current_ = QRectF();
    update();
}

void SelectionView::mouseMoveEvent(QMouseEvent* event) {
    // A move whose press came before the view was there has no start: nothing to track.
    if (!start_) return;
    // The pointer may leave the overlay for a neighbouring screen while the button is held:
    // the rectangle stays on the screen the overlay pictures, so it always matches the image.
    const QPointF p(std::clamp(event->position().x(), 0.0, double(width())),
                    std::clamp(event->position().y(), 0.0, double(height())));
    const QPointF s = *start_;
    current_ = QRectF(std::min(p.x(), s.x()), std::min(p.y(), s.y()), std::abs(p.x() - s.x()),
                      std::abs(p.y() - s.y()));
    update();
}

void SelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !start_) return;
    const QRectF taken = current_;
    start_.reset();
    current_ = QRectF();
    update();
    emit finished(taken);
}

void SelectionView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillora::app
