/*
 * Builds the onboarding dialog on demand, connects its view to the outside, and takes it down
 * again. The controller owns the dialog, while the layout and the view are the dialog's children;
 * view_ is therefore only a borrowed pointer, set and cleared together with window_. The view's
 * finish signal passes through close() before it leaves as the controller's own signal, and copy
 * requests go straight to the clipboard dependency.
 */
#include "app/UI/Onboarding/OnboardingWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"

#include <QVBoxLayout>

namespace quillora::app {

OnboardingWindowController::OnboardingWindowController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::show() {
    if (window_) return;
    window_ = std::make_unique<QDialog>();
    window_->setObjectName(QStringLiteral("onboardingWindow"));
    window_->setWindowTitle(QStringLiteral("欢迎使用 翎澜"));
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::CustomizeWindowHint);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Dependencies may be left unset: a missing callback gives false, a default profile or an
    // empty list instead of a call on an empty std::function.
    const bool wayland = deps_.waylandSession && deps_.waylandSession();
    view_ = new OnboardingView(deps_.profile ? deps_.profile() : HardwareProfile{}, wayland,
                               deps_.onDeviceDirections ? deps_.onDeviceDirections()
                                                        : std::vector<SystemLanguageDirection>{},
                               window_.get());
    layout->addWidget(view_);
    window_->setFixedSize(view_->size());
    connect(view_, &OnboardingView::finished, this,
            [this](const std::string& modelID, bool download) {
                // Closing first means that listeners of finished already see window() and view()
                // as null, and may call show() again.
                close();
                emit finished(modelID, download);
            });
    connect(view_, &OnboardingView::copyRequested, this, [this](const QString& text) {
        if (deps_.clipboard) deps_.clipboard->write(text.toStdString());
    });
    // No level: onboarding is not an auxiliary window of the pinned main window.
    centreOnScreen(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OnboardingWindowController::close() {
    if (!window_) return;
    window_->hide();
    // Finishing runs inside the window's own button press: delete it once that is over.
    window_.release()->deleteLater();
    // The view goes with its dialog at the deferred delete, so the pointer must not outlast this
    // call.
    view_ = nullptr;
}

} // namespace quillora::app
