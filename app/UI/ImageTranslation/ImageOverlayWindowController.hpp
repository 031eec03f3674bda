#pragma once

#include "core/Base/Geometry.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

namespace quillora::platform {
class X11RawInputWatcher;
}

namespace quillora::app {

class LoadingOverlayView;
class PastedImageView;

// The window of image translation, exactly over the region the user selected: first a
// click-through loading panel while recognition and translation run, then the translated
// picture pasted over the region (compare with the original, copy, open in the image viewer,
// drag away, close by double click, the close button or Escape). Escape closes the result from
// any window: this program's through Qt, another application's as a raw input event heard
// without grabbing, so that application still receives the key; an Escape that an open list
// or menu or a capture (the region selection, a recording shortcut recorder) holds is theirs.
// The loading panel ignores Escape and every click.
//
// The shell makes one controller and keeps it. Rectangles are global points, y up from the
// bottom-left corner of the primary screen, as the region selection gives them. Interface
// thread only.
class ImageOverlayWindowController final : public QObject {
    Q_OBJECT
public:
    enum class State { hidden, loading, showing };

    static constexpr int loadingFadeMs = 120;
    static constexpr int resultFadeMs = 150;

    explicit ImageOverlayWindowController(QObject* parent = nullptr);
    ~ImageOverlayWindowController() override;

    // The loading panel over `rect`, painted from `capture` dimmed; replaces whatever is shown.
    void showLoading(const Rect& rect, const QImage& capture);
    // The result over `rect`, translation first; replaces whatever is shown, at once.
    void show(const QImage& translated, const QImage& original, const Rect& rect);
    // Closes what is shown (fading out when `animated`); harmless when nothing is.
    void dismiss(bool animated);

    State state() const { return state_; }
    // The window shown now, null when hidden.
    QWidget* window() const;
    PastedImageView* resultView() const;
    // Whether Escape typed into other applications can be heard on this display.
    bool hearsEscapeElsewhere() const;

signals:
    void copyRequested();
    void saveRequested();
    // The result closed by the user (double click, ×, Escape).
    void closedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* window, const Rect& rect, int fadeMs);
    void installKeyMonitors();
    void removeKeyMonitors();
    void closeByUser();

    State state_ = State::hidden;
    QPointer<QWidget> window_;
    bool keyFilter_ = false;
    std::unique_ptr<platform::X11RawInputWatcher> keys_;
};

} // namespace quillora::app
