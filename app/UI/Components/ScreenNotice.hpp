#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QTimer>

namespace quillora::app {

// A short message in a small frameless window beside the pointer, for notices that have no
// window of their own to appear in when there is no tray to show a bubble (bare X, stock
// GNOME): the pointer is where the user just clicked, so the message appears by the button
// that asked for it. It takes no focus, goes away after a few seconds or on a click, and a
// newer notice replaces it. Interface thread only.
class ScreenNotice final : public QLabel {
    Q_OBJECT
public:
    static constexpr int displayMilliseconds = 5000;
    static constexpr int widthCap = 360;

    // Shows `message` just below and right of `at` (global coordinates), kept inside that
    // screen's available area.
    static ScreenNotice* show(const QString& message, const QPoint& at);
    // The notice on screen now, or null.
    static ScreenNotice* current();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ScreenNotice();
    QTimer timer_;
};

} // namespace quillora::app
