/*
 * Creates the settings window when it is first shown and keeps it in window_ for later shows. The
 * root view announces a chosen page, and the factory's new pane is handed back to it.
 */
#include "app/UI/Settings/SettingsWindowController.hpp"

#include "app/UI/Settings/SettingsRootView.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"

namespace quillora::app {

SettingsWindowController::SettingsWindowController(PaneFactory makePane, QObject* parent)
    : QObject(parent), makePane_(std::move(makePane)) {}

SettingsWindowController::~SettingsWindowController() = default;

SettingsRootView* SettingsWindowController::rootView() const {
    // The cast relies on makeWindow building a SettingsRootView; before the first show null stays
    // null.
    return static_cast<SettingsRootView*>(window_.get());
}

bool SettingsWindowController::isShown() const {
    return window_ && window_->isVisible();
}

std::unique_ptr<QWidget> SettingsWindowController::makeWindow() {
    auto root = std::make_unique<SettingsRootView>(SettingsPage::general);
    root->setObjectName(QString::fromLatin1(windowObjectName));
    root->setWindowTitle(QString::fromUtf8("偏好设置"));
    // Titled, closable and minimisable; the content has a fixed size, so no resizing.
    root->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    SettingsRootView* view = root.get();
    // The factory runs before setPane deletes the old pane, so both panes exist for a moment.
    connect(view, &SettingsRootView::pageSelected, this,
            [this, view](SettingsPage page) { view->setPane(makePane_(page)); });
    // The starting page is never announced, so its pane is set by hand.
    view->setPane(makePane_(view->page()));
    return root;
}

void SettingsWindowController::show() {
    presentSingletonWindow(window_, [this] { return makeWindow(); });
}

} // namespace quillora::app
