#pragma once

#include "app/Platform/Screenshot/ScreenRegion.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"

#include <QObject>
#include <QPointer>
#include <QScreen>

#include <optional>

namespace quillora::app {

// Lets the user drag a rectangle on the screen under the pointer. The screen is pictured
// first; then one opaque, borderless window covers that screen, showing the picture dimmed
// (what the user selects from is what was on the screen when the key was pressed, and no
// compositor is needed); it takes the pointer and the keyboard, so Escape reaches it wherever
// the focus was, and that Escape ends the selection alone (no window that Escape closes goes
// with it). The region's pixels are cut from that picture: the overlay never shows in
// them. The window stays outside the window manager's control, above every other window.
//
// One controller lives for the whole program. Interface thread only.
class ScreenshotSelectionController final : public QObject {
    Q_OBJECT
public:
    // Called at most once per selection, after the overlay has gone, with the region, or with
    // nothing when the user pressed Escape, dragged 4 points or less in either direction, or
    // no screen could be pictured.
    using Completion = ScreenRegionCompletion;

    explicit ScreenshotSelectionController(QObject* parent = nullptr);
    ~ScreenshotSelectionController() override;

    // Opens a selection. One still open is closed first and its completion is replaced, never
    // called: the newest request is the one the user answers. The closed overlay lets go of
    // its picture of the screen at once (the new one, on the same screen, takes it over), so
    // requests that come in a flood hold one picture, not one each.
    void selectRegion(Completion completion);
    bool isOpen() const { return overlay_ != nullptr; }
    // The open overlay (null when none is open), for tests and captures.
    SelectionView* overlay() const { return overlay_; }

    // A drag of this many points or less in width or height selects nothing.
    static constexpr double minimumSide = 4;

private:
    void finish(std::optional<QRectF> local);
    void close();

    QPointer<SelectionView> overlay_;
    QPointer<QScreen> screen_;
    Completion completion_;
};

} // namespace quillora::app
