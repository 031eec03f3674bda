#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class QMouseEvent;
class QWidget;
class QWindow;

namespace quillora::app {

// Moves a borderless top-level window while the user drags a part of it that has no other
// use for the pointer. Where the window manager offers moves (_NET_WM_MOVERESIZE) it does the
// move from the press on, with its own snapping and rules; a release that reaches the window
// before the window manager took the pointer (a quick click) withdraws that request, or the
// window would hang on the pointer until the next click. Without a window manager (a bare X
// server, some kiosk setups) the window follows the pointer itself until the button is let
// go. Interface thread only.
class WindowDrag final : public QObject {
    Q_OBJECT
public:
    // Borrows `window` (a top-level widget) and lives as its child.
    explicit WindowDrag(QWidget* window);

    // Starts a move for a left-button press that reached the window unused; true when it
    // started (the caller accepts the event).
    bool begin(QMouseEvent* press);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { idle, askedWindowManager, following };
    void finish();

    QPointer<QWidget> window_;
    QPointer<QWindow> watched_; // the native window whose mouse events are filtered
    State state_ = State::idle;
    QPoint pressedAt_;   // global pointer position at the press
    QPoint startOrigin_; // the window's position then
};

} // namespace quillora::app
