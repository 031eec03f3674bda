#include "app/UI/Main/MainWindowController.hpp"

#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainWindowGeometry.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "app/UI/WindowPresentation/RectText.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "platform/x11/X11RawInputWatcher.hpp"
#include "platform/x11/X11WindowManager.hpp"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace quillora::app {

namespace {

QPointer<MainWindowController>& instanceSlot() {
    static QPointer<MainWindowController> instance;
    return instance;
}

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

MainWindowController::MainWindowController(UserDefaults& defaults, ContentFactory makeContent,
                                           QObject* parent)
    : QObject(parent), defaults_(defaults), makeContent_(std::move(makeContent)) {
    instanceSlot() = this;
    frameSave_.setSingleShot(true);
    frameSave_.setInterval(frameSaveDelayMs);
    connect(&frameSave_, &QTimer::timeout, this, &MainWindowController::saveFrame);
}

MainWindowController::~MainWindowController() {
    // A move that had not rested yet is still the user's last frame.
    savePendingFrame();
    removeMonitors();
    if (panel_) panel_->removeEventFilter(this);
    panel_.reset();
}

MainWindowController* MainWindowController::processInstance() {
    return instanceSlot();
}

bool MainWindowController::isShown() const {
    return panel_ && panel_->isVisible();
}

void MainWindowController::show() {
    if (!panel_) {
        QPointer<MainWindowController> self(this);
        ContentHooks hooks;
        hooks.onPinChanged = [self](bool pinned) {
            if (self) self->setPinned(pinned);
        };
        hooks.onClose = [self] {
            if (self) self->close();
        };
        QWidget* content = makeContent_ ? makeContent_(std::move(hooks)) : nullptr;
        panel_ = std::make_unique<MainPanel>(content);
        panel_->resize(rounded(MainWindowGeometry::defaultSize.width),
                       rounded(MainWindowGeometry::defaultSize.height));
        applyLevel();
        if (!restoreSavedPosition()) positionCenter();
        // Every move and every height change (which moves the y-up origin) is saved once it
        // has rested: a drag is hundreds of events.
        panel_->installEventFilter(this);
    } else {
        applyLevel();
    }
    present();
    installDismissMonitors();
    emit shownChanged(true);
}

void MainWindowController::close() {
    const bool wasShown = isShown();
    saveFrame();
    removeMonitors();
    if (panel_) panel_->hide();
    if (wasShown) emit shownChanged(false);
}

void MainWindowController::savePendingFrame() {
    if (frameSave_.isActive()) saveFrame();
}

void MainWindowController::present() {
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void MainWindowController::setPinned(bool pinned) {
    pinned_ = pinned;
    if (panel_) {
        applyLevel();
        if (pinned && panel_->isVisible()) present();
    }
    emit pinnedChanged(pinned);
}

void MainWindowController::applyLevel() {
    setKeptOnTop(panel_.get(), pinned_);
    // Pinned, the window follows the user to every desktop, as the floating panel does; asked
    // again at every showing, since a hidden window is written to directly.
    if (!panel_ || (!pinned_ && !onAllDesktops_)) return;
    panel_->winId();
    if (pinned_)
        platform::showOnAllDesktops(panel_->windowHandle());
    else
        platform::showOnCurrentDesktopOnly(panel_->windowHandle());
    onAllDesktops_ = pinned_;
}

void MainWindowController::installDismissMonitors() {
    removeMonitors();
    qApp->installEventFilter(this);
    clicks_ = std::make_unique<platform::X11RawInputWatcher>();
    connect(clicks_.get(), &platform::X11RawInputWatcher::buttonPressed, this,
            [this](bool onOwnWindow) { pressedSomewhere(onOwnWindow); });
    monitoring_ = true;
}

void MainWindowController::removeMonitors() {
    if (!monitoring_) return;
    if (qApp) qApp->removeEventFilter(this);
    clicks_.reset();
    monitoring_ = false;
}

bool MainWindowController::watchesOutsideClicks() const {
    return clicks_ && clicks_->isActive();
}

void MainWindowController::pressedSomewhere(bool onOwnWindow) {
    // Clicks into any window of this program (the main window, its menus, the floating
    // panel, a dialog) keep it; the click itself still reaches the other application.
    if (onOwnWindow || pinned_ || !isShown()) return;
    close();
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (panel_ && watched == panel_.get() && (type == QEvent::Move || type == QEvent::Resize)) {
        frameSave_.start();
        return false;
    }
    // Escape in any window of the program closes the shown window and reaches no view; an
    // open list or menu, the region selection and a recording shortcut recorder keep theirs.
    if (monitoring_ && escape::isUnclaimedEscape(watched, event)) {
        if (type == QEvent::KeyPress) close();
        event->accept();
        return true;
    }
    return false;
}

void MainWindowController::adjustHeight(double contentHeight, double viewportHeight) {
    if (!panel_) return;
    const QRect frame = panel_->geometry();
    std::optional<double> visibleHeight;
    if (!QGuiApplication::screens().isEmpty()) {
        const QScreen* screen =
            panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen();
        if (screen) visibleHeight = screen->availableGeometry().height();
    }
    const auto target = MainWindowGeometry::fittedHeight(frame.height(), contentHeight,
                                                         viewportHeight, visibleHeight);
    // Qt's y grows downward: keeping y keeps the top edge.
    if (target) panel_->setGeometry(frame.x(), frame.y(), frame.width(), rounded(*target));
}

void MainWindowController::resetHeight() {
    if (!panel_) return;
    const QRect frame = panel_->geometry();
    if (const auto target = MainWindowGeometry::resetHeight(frame.height()))
        panel_->setGeometry(frame.x(), frame.y(), frame.width(), rounded(*target));
}

void MainWindowController::saveFrame() {
    frameSave_.stop();
    if (!panel_) return;
    std::string frame = RectText::format(ScreenCoordinates::fromQt(panel_->geometry()));
    // A window closed where it was opened changes nothing on disk.
    if (defaults_.string(savedFrameKey) == frame) return;
    defaults_.set(DefaultsValue(std::move(frame)), savedFrameKey);
}

bool MainWindowController::restoreSavedPosition() {
    const auto frame = MainWindowGeometry::restoredFrame(defaults_.string(savedFrameKey),
                                                         ScreenCoordinates::visibleFrames());
    if (!frame) return false;
    panel_->setGeometry(ScreenCoordinates::toQt(*frame));
    return true;
}

void MainWindowController::positionCenter() {
    const auto frames = ScreenCoordinates::visibleFrames();
    if (frames.empty()) return;
    const Size size{static_cast<double>(panel_->width()), static_cast<double>(panel_->height())};
    const Point origin = MainWindowGeometry::centredOrigin(size, frames.front());
    panel_->move(ScreenCoordinates::toQt(Rect(origin, size)).topLeft());
}

} // namespace quillora::app
