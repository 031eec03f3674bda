#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"

#include "app/UI/Components/OpacityFade.hpp"
#include "app/UI/ImageTranslation/LoadingOverlayView.hpp"
#include "app/UI/ImageTranslation/PastedImageView.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "platform/x11/X11RawInputWatcher.hpp"
#include "platform/x11/X11WindowManager.hpp"

#include <QApplication>
#include <QWindow>

namespace quillora::app {

namespace {
// The fade of a window's own opacity, told apart from the fades of its content.
const QString windowFadeName = QStringLiteral("windowFade");
} // namespace

ImageOverlayWindowController::ImageOverlayWindowController(QObject* parent) : QObject(parent) {}

ImageOverlayWindowController::~ImageOverlayWindowController() {
    removeKeyMonitors();
    delete window_.data();
}

QWidget* ImageOverlayWindowController::window() const {
    return window_;
}

PastedImageView* ImageOverlayWindowController::resultView() const {
    return state_ == State::showing ? qobject_cast<PastedImageView*>(window_.data()) : nullptr;
}

bool ImageOverlayWindowController::hearsEscapeElsewhere() const {
    return keys_ && keys_->isActive();
}

void ImageOverlayWindowController::place(QWidget* window, const Rect& rect, int fadeMs) {
    window->setGeometry(ScreenCoordinates::toQt(rect));
    window->winId();
    // On every desktop, like the floating result: it belongs to the screen region, not to a
    // desktop. Set before the window manager first sees the window.
    platform::showOnAllDesktops(window->windowHandle());
    window->setWindowOpacity(0);
    window->show();
    window->raise();
    // Only a compositor shows the fade; without one the window simply appears.
    auto* fade = new OpacityFade(window, [window](double v) { window->setWindowOpacity(v); });
    fade->setObjectName(windowFadeName);
    fade->start(0, 1, fadeMs);
    window_ = window;
}

void ImageOverlayWindowController::showLoading(const Rect& rect, const QImage& capture) {
    dismiss(false);
    place(new LoadingOverlayView(capture), rect, loadingFadeMs);
    state_ = State::loading;
}

void ImageOverlayWindowController::show(const QImage& translated, const QImage& original,
                                        const Rect& rect) {
    dismiss(false);
    auto* view = new PastedImageView(translated, original);
    connect(view, &PastedImageView::dismissRequested, this,
            &ImageOverlayWindowController::closeByUser);
    connect(view, &PastedImageView::copyRequested, this,
            &ImageOverlayWindowController::copyRequested);
    connect(view, &PastedImageView::saveRequested, this,
            &ImageOverlayWindowController::saveRequested);
    place(view, rect, resultFadeMs);
    state_ = State::showing;
    installKeyMonitors();
}

void ImageOverlayWindowController::dismiss(bool animated) {
    removeKeyMonitors();
    state_ = State::hidden;
    QWidget* window = window_;
    // Forgotten first, so that a show right after starts clean.
    window_.clear();
    if (!window) return;
    if (!animated) {
        window->hide();
        window->deleteLater(); // may be running a handler of its own
        return;
    }
    // A fade still running (the fade-in) is replaced by this one.
    delete window->findChild<OpacityFade*>(windowFadeName, Qt::FindDirectChildrenOnly);
    auto* fade = new OpacityFade(window, [window](double v) { window->setWindowOpacity(v); });
    fade->setObjectName(windowFadeName);
    fade->start(window->windowOpacity(), 0, resultFadeMs, [window] {
        window->hide();
        window->deleteLater();
    });
}

void ImageOverlayWindowController::closeByUser() {
    if (state_ != State::showing) return;
    dismiss(true);
    emit closedByUser();
}

void ImageOverlayWindowController::installKeyMonitors() {
    if (!keyFilter_) {
        escape::noteClaimedKeys();
        qApp->installEventFilter(this);
        keyFilter_ = true;
    }
    if (!keys_) {
        keys_ = std::make_unique<platform::X11RawInputWatcher>();
        // Escape typed into one of our windows arrives through Qt, below.
        // An open list or menu of ours, or a capture (the region selection), holds the
        // keyboard without the focus: its Escape is its own.
        connect(keys_.get(), &platform::X11RawInputWatcher::escapePressed, this,
                [this](bool ownWindowFocused, unsigned long serverTime) {
                    if (!ownWindowFocused && !escape::wasClaimed(serverTime)) closeByUser();
                });
    }
}

void ImageOverlayWindowController::removeKeyMonitors() {
    if (keyFilter_) {
        qApp->removeEventFilter(this);
        keyFilter_ = false;
    }
    keys_.reset();
}

bool ImageOverlayWindowController::eventFilter(QObject* watched, QEvent* event) {
    // An open list or menu of any of our windows takes Escape first, and so does a capture
    // holding the keyboard.
    if (state_ == State::showing && escape::isUnclaimedEscape(watched, event)) {
        if (event->type() == QEvent::KeyPress) closeByUser();
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillora::app
