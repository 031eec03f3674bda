/*
 * Builds the main translator window on demand and routes the traffic around it. Text enters
 * through show() or propose(), is trimmed and goes to the input bridge; window() then makes the
 * controller if there is none, and the window is shown. The controller asks for its content
 * through a callback, where makeContent() fills the view's hooks and connectView() ties its
 * signals to the clipboard, speech, window height, action palette or this object's own signals.
 * Until window() has run, the controller pointer is null, so the other users of it test it first.
 */
#include "app/App/MainWindowPresenter.hpp"

#include "app/App/ViewModelFactory.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/UI/Actions/ActionPalettePopup.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "core/Base/UnicodeText.hpp"

#include <QPointer>

namespace quillora::app {

MainWindowPresenter::MainWindowPresenter(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

MainWindowPresenter::~MainWindowPresenter() = default;

MainWindowController& MainWindowPresenter::window() {
    if (!window_) {
        window_ = std::make_unique<MainWindowController>(
            *deps_.defaults, [this](MainWindowController::ContentHooks hooks) {
                QWidget* content = makeContent();
                // The cast holds because makeContent() returns a MainTranslateView; keep the two
                // in step, as nothing checks it at run time.
                auto* view = static_cast<MainTranslateView*>(content);
                // The view is the context object of both connections, so they and the hooks they
                // hold end with it.
                connect(view, &MainTranslateView::pinChanged, view,
                        [onPin = std::move(hooks.onPinChanged)](bool pinned) {
                            if (onPin) onPin(pinned);
                        });
                connect(view, &MainTranslateView::closeRequested, view,
                        [onClose = std::move(hooks.onClose)] {
                            if (onClose) onClose();
                        });
                return content;
            });
    }
    return *window_;
}

void MainWindowPresenter::show(const std::string& text, bool ocrContinuable) {
    const std::string trimmed = unicode::trimmed(text);
    // The text is handed over before window() is called, so on a first show the bridge holds it
    // before the controller exists. Blank text, such as "  ", hands over nothing but still shows
    // the window.
    if (!trimmed.empty()) deps_.bridge->hand(trimmed, ocrContinuable);
    window().show();
}

void MainWindowPresenter::propose(const std::string& text) {
    const std::string trimmed = unicode::trimmed(text);
    if (!trimmed.empty()) deps_.bridge->propose(trimmed);
    window().show();
}

void MainWindowPresenter::close() {
    // Goes by the pointer and not through window(), which would build a window just to close it.
    if (window_) window_->close();
}

bool MainWindowPresenter::isPinned() const {
    return window_ && window_->isPinned();
}

QWidget* MainWindowPresenter::makeContent() {
    MainTranslateView::Hooks hooks;
    ViewModelFactory* factory = deps_.viewModels;
    hooks.makeSlotViewModel = [factory](const std::string& engineID, const std::string& text,
                                        const std::string& source, const std::string& target,
                                        bool recordsHistory) {
        return factory->makeSlotViewModel(engineID, text, source, target, recordsHistory);
    };
    // The dictionary services are copied into the hook, while the view-model factory is captured
    // as a bare pointer and must outlive the view.
    hooks.makeDictionaryModel = [services = deps_.dictionary](const std::string& term,
                                                              const std::string& target) {
        return std::make_unique<DictionarySlotModel>(term, target, services);
    };
    // The slots need the dictionary among their engines, which the reader's list leaves out.
    hooks.slotEngineOptions = [factory] { return factory->engineOptions(); };
    hooks.captureScreenshotText = deps_.captureScreenshotText;
    auto* view = new MainTranslateView(*deps_.settings, deps_.bridge, std::move(hooks));
    connectView(*view);
    return view;
}

void MainWindowPresenter::connectView(MainTranslateView& view) {
    connect(&view, &MainTranslateView::copyRequested, this,
            [this](const std::string& text) { deps_.clipboard->write(text); });
    connect(&view, &MainTranslateView::speakRequested, this,
            [](const std::string& text, const std::string& language) {
                // An empty or "auto" language becomes an absent code, while "en" is passed on as
                // it is.
                std::optional<std::string> code;
                if (!language.empty() && language != "auto") code = language;
                SpeechService::shared().speak(text, code);
            });
    connect(&view, &MainTranslateView::panelHeightAdjustRequested, this,
            [this](double content, double viewport) {
                // window_ is assigned only after the controller's constructor returns, so a height
                // request sent during construction is dropped here.
                if (window_) window_->adjustHeight(content, viewport);
            });
    connect(&view, &MainTranslateView::panelHeightResetRequested, this, [this] {
        if (window_) window_->resetHeight();
    });
    connect(&view, &MainTranslateView::openReaderRequested, this,
            [this](const std::string& text, bool fromOutside) {
                emit openReaderRequested(unicode::trimmed(text), fromOutside);
            });
    connect(&view, &MainTranslateView::openSettingsRequested, this,
            &MainWindowPresenter::openSettingsRequested);
    connect(&view, &MainTranslateView::openHistoryRequested, this,
            &MainWindowPresenter::openHistoryRequested);
    connect(&view, &MainTranslateView::openModelMarketRequested, this,
            &MainWindowPresenter::openModelMarketRequested);
    connect(&view, &MainTranslateView::switchToCompactRequested, this,
            &MainWindowPresenter::switchToCompactRequested);
    connect(&view, &MainTranslateView::actionPaletteRequested, this,
            [this, &view](QWidget* anchor) { showActionPalette(view, anchor); });
}

void MainWindowPresenter::showActionPalette(MainTranslateView& view, QWidget* anchor) {
    if (!deps_.makeActionPalette) return;
    // The palette's callback may run after the view or its anchor is gone; the weak pointers then
    // read as null.
    QPointer<MainTranslateView> weakView(&view);
    QPointer<QWidget> weakAnchor(anchor);
    // The popup closes first, then the action runs over the window's input.
    QWidget* palette =
        deps_.makeActionPalette([this, weakView, weakAnchor](const AIAction& action) {
            closeActionPalette(weakAnchor);
            if (!weakView || !deps_.makeActionViewModel) return;
            // The action is copied into the inner callback, since the reference received here need
            // not last beyond this call.
            weakView->runAction([this, action](const std::string& text, const std::string& source,
                                               const std::string& target) {
                return deps_.makeActionViewModel(action, text, source, target);
            });
        });
    presentActionPalette(palette, anchor);
}

} // namespace quillora::app
