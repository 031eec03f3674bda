/*
 * Shows each comparison in one reusable window. show() builds a fresh CompareView, connects its
 * copy signal to the clipboard writer and hands it to the window, which stops and discards the
 * view it held before. Closing the window also stops the view, and the next show() brings a new
 * one.
 */
#include "app/UI/Compare/CompareWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Compare/CompareView.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

// The window itself: closing it stops the cards still running.
class CompareWindow final : public QWidget {
public:
    CompareWindow() {
        setWindowTitle(QStringLiteral("翎澜 · 多引擎对照"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void setView(CompareView* view) {
        if (view_) {
            // Stopped at once, because deleteLater() leaves the old view alive until the event
            // loop runs; it is hidden for the same reason.
            view_->stop();
            layout()->removeWidget(view_);
            view_->hide();
            view_->deleteLater();
        }
        view_ = view;
        // The view is created without a parent; adding it to the layout gives it to the window.
        layout()->addWidget(view);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (view_) view_->stop();
        QWidget::closeEvent(event);
    }

private:
    QPointer<CompareView> view_;
};

} // namespace

CompareWindowController::CompareWindowController(const ClipboardWriter& clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard) {}

// Defined here, where QWidget is a complete type, since the unique_ptr must be able to delete it
// and the header only declares it.
CompareWindowController::~CompareWindowController() = default;

void CompareWindowController::show(const std::string& sourceText, const std::string& sourceLanguage,
                                   const std::string& targetLanguage,
                                   const std::vector<CompareColumn>& columns) {
    auto* view = new CompareView(sourceText, sourceLanguage, targetLanguage, columns);
    connect(view, &CompareView::copyRequested, this,
            [this](const std::string& text) { clipboard_.write(text); });
    // Set before the old view is scheduled for deletion, so view() already returns its
    // replacement.
    view_ = view;
    // A kept window gets the new content before it is shown again; a new one is made with it.
    if (window_) static_cast<CompareWindow*>(window_.get())->setView(view);
    presentSingletonWindow(window_, [view] {
        auto window = std::make_unique<CompareWindow>();
        window->setView(view);
        window->resize(initialWidth, initialHeight);
        return window;
    });
}

} // namespace quillora::app
