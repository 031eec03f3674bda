#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quillora::app {

// Scroll bars that float over the content and fade out when idle, whatever the desktop's
// style would draw: in narrow result columns a permanent bar would take their width.
namespace OverlayScrollers {

// Gives every scroll area in `root` (itself included) overlay scroll bars. Areas already
// done are left alone, so calling it again is cheap.
void apply(QWidget* root);

// Whether `area`'s scroll bars overlay its content.
bool isOverlaid(const QWidget* area);

} // namespace OverlayScrollers

// An invisible child placed in a window's root view. While it is in a window it keeps every
// scroll area of that window, including those added later, on overlay scroll bars: at once
// when it enters the window or its owner calls applySoon(), and again every 0.6 seconds.
class OverlayScrollersTracker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int reapplyIntervalMs = 600;

    explicit OverlayScrollersTracker(QWidget* parent = nullptr);

    // Applies to the current window's content now; nothing without a window.
    void applySoon();
    // Whether the re-apply timer runs (only while the tracker is in a window).
    bool isTicking() const { return ticker_.isActive(); }
    QWidget* trackedWindow() const { return window_; }

protected:
    bool event(QEvent* event) override;

private:
    void windowMaybeChanged();

    QTimer ticker_;
    QPointer<QWidget> window_;
};

} // namespace quillora::app
