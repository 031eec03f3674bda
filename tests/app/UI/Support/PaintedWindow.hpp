#pragma once

#include <QPainter>
#include <QWidget>

#include <functional>
#include <utility>

namespace quillora::test {

// A frameless top-level window outside the window manager's control, at exactly `geometry`,
// painted by `paint` (its whole area each time): known pixels on the screen for capture and
// OCR tests.
class PaintedWindow final : public QWidget {
public:
    using Paint = std::function<void(QPainter& painter, const QRect& area)>;

    PaintedWindow(const QRect& geometry, Paint paint,
                  Qt::WindowFlags extra = Qt::WindowStaysOnTopHint)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | extra),
          paint_(std::move(paint)) {
        setGeometry(geometry);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_(painter, rect());
    }

private:
    Paint paint_;
};

} // namespace quillora::test
