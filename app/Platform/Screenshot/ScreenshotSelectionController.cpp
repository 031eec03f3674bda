#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"

#include "app/Platform/Screenshot/ScreenCapturer.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Logging/Log.hpp"
#include "platform/screen/ScreenGrab.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace quillora::app {

ScreenshotSelectionController::ScreenshotSelectionController(QObject* parent) : QObject(parent) {}

ScreenshotSelectionController::~ScreenshotSelectionController() {
    completion_ = nullptr;
    close();
}

void ScreenshotSelectionController::selectRegion(Completion completion) {
    // The selection still open gives way: its completion is replaced unanswered, its overlay
    // closes. Its picture is what the screen showed under it; a new picture taken now would
    // catch the windows beneath still repainting after the overlay went.
    QImage earlier;
    QPointer<QScreen> earlierScreen;
    if (overlay_) {
        Log::capture().info("截图选区由新的请求替换");
        earlier = overlay_->takePicture();
        earlierScreen = screen_;
    }
    completion_ = nullptr;
    close();
    completion_ = std::move(completion);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Held only for the screen it shows.
    if (screen != earlierScreen.data()) earlier = QImage();
    if (!screen) {
        finish(std::nullopt);
        return;
    }
    QImage frozen =
        earlier.isNull() ? platform::ScreenGrab::wholeScreen(*screen) : std::move(earlier);
    if (frozen.isNull()) {
        Log::capture().error("截图失败：%{public}s",
                             "无法读取屏幕 " + screen->name().toStdString());
        finish(std::nullopt);
        return;
    }

    auto* view = new SelectionView(std::move(frozen));
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::X11BypassWindowManagerHint);
    view->setObjectName(QStringLiteral("screenshotSelection"));
    view->setGeometry(screen->geometry());
    connect(view, &SelectionView::finished, this,
            [this](QRectF rect) { finish(std::optional<QRectF>(rect)); });
    connect(view, &SelectionView::cancelled, this, [this] { finish(std::nullopt); });
    overlay_ = view;
    screen_ = screen;
    view->show();
    view->raise();
    view->activateWindow();
    view->setFocus(Qt::OtherFocusReason);
    // Outside the window manager the window gets no focus of its own: Escape comes only
    // through a grab. The pointer is taken too, so no press reaches the windows beneath.
    view->grabKeyboard();
    view->grabMouse(Qt::CrossCursor);
    // Its Escape cancels the selection alone: the result panel or the main window the region
    // is meant for stays.
    escape::beginCapture(view);
}

void ScreenshotSelectionController::close() {
    if (!overlay_) return;
    SelectionView* view = overlay_;
    overlay_ = nullptr;
    escape::endCapture(view);
    view->releaseKeyboard();
    view->releaseMouse();
    view->disconnect(this);
    view->hide();
    // A whole screen's pixels: let go of them now, not when the view goes (a flood of
    // requests would otherwise hold one picture per overlay until the queue has drained).
    view->takePicture();
    // It may be inside its own event handler: deleted once that has returned.
    view->deleteLater();
}

void ScreenshotSelectionController::finish(std::optional<QRectF> local) {
    std::optional<ScreenRegion> region;
    if (local && overlay_ && screen_ && local->width() > minimumSide &&
        local->height() > minimumSide) {
        const Rect frame = ScreenCoordinates::fromQt(screen_->geometry());
        region = ScreenRegion{ScreenCapturer::fromScreen(*local, frame),
                              platform::ScreenGrab::crop(overlay_->frozenScreen(), *local)};
    }
    close();
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(region));
}

} // namespace quillora::app
