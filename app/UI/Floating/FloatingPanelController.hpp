#pragma once

#include "app/UI/Floating/FloatingPanel.hpp"
#include "platform/x11/X11RawInputWatcher.hpp"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>

namespace quillora::app {

// Owns the one floating result panel of the process: opens it beside a point with a root
// view, swaps the root view in place while it is open, re-fits it to its content with the
// top edge fixed, and closes it on Escape or, unless pinned, on a left or right click outside
// the application's windows. The shell creates one at start-up and keeps it.
//
// Escape is taken from every window of the application while the panel is open (it never
// reaches them then), the panel itself once a click has given it the keyboard; an open list or
// menu and a capture holding the keyboard (the region selection, a recording shortcut
// recorder) keep theirs, and the next Escape closes the panel. Escape typed into another
// application is that application's and leaves the panel open. Outside clicks are heard as raw
// input events, never grabbed, so they still reach the application clicked. Interface thread
// only.
class FloatingPanelController final : public QObject {
    Q_OBJECT
public:
    static constexpr double pointerGap = 12;
    static constexpr double screenMargin = 8;

    explicit FloatingPanelController(QObject* parent = nullptr);
    ~FloatingPanelController() override;

    // Shows `rootView` (the panel takes it over) beside `at`, Qt global coordinates. While a
    // panel is open the new view replaces the old one where the panel stands.
    void show(QWidget* rootView, QPoint at);
    // show() at the pointer.
    void showAtPointer(QWidget* rootView);
    // Fits the open panel to its content, keeping its left and top edges on screen.
    void refreshSize();
    // Closes the panel (if any) and clears the pin.
    void close();
    // Gives the open panel the keyboard: the empty card for typing.
    void focusForTyping();

    bool pinned() const { return pinned_; }
    void setPinned(bool pinned) { pinned_ = pinned; }
    bool isOpen() const { return panel_ != nullptr; }
    FloatingPanel* panel() const { return panel_; }
    QWidget* rootView() const { return panel_ ? panel_->content() : nullptr; }
    // Whether clicks elsewhere can be heard on this display.
    bool watchesOutsideClicks() const { return input_ && input_->isActive(); }

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installDismissMonitors();
    void removeMonitors();
    void pressedSomewhere(bool onOwnWindow);

    bool pinned_ = false;
    QPointer<FloatingPanel> panel_;
    bool keyMonitor_ = false;
    std::unique_ptr<platform::X11RawInputWatcher> input_;
};

} // namespace quillora::app
