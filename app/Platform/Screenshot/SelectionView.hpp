#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <utility>

namespace quillora::app {

// The full-screen surface of a region selection: the picture of the screen taken just before
// it opened, dimmed, with the rectangle being dragged lighter and outlined. It is opaque and
// paints everything itself, so it needs no compositor. Coordinates are the view's own points
// (top-left origin). The left button drags; Escape cancels; other keys and buttons do nothing.
class SelectionView final : public QWidget {
    Q_OBJECT
public:
    explicit SelectionView(QImage frozenScreen, QWidget* parent = nullptr);

    const QImage& frozenScreen() const { return frozen_; }
    // Hands the picture over and keeps none (the view paints black from then on).
    QImage takePicture() { return std::exchange(frozen_, QImage()); }
    // The rectangle dragged so far (empty when no drag is in progress).
    QRectF currentRect() const { return current_; }
    bool isDragging() const { return start_.has_value(); }

signals:
    // The button went up: the rectangle dragged, possibly empty (a plain click).
    void finished(QRectF rect);
    void cancelled();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage frozen_;
    std::optional<QPointF> start_;
    QRectF current_;
};

} // namespace quillora::app
