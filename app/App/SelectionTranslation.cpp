// Threads: each capture runs on a thread of its own (BackgroundThreads). It holds shared
// references to everything it touches: the capture service (which holds the clipboard, deleted
// on the interface thread whoever lets it go) and the Captures block with its count and stop
// source. It never touches the use case: its result reaches it through MainThread::post behind
// a QPointer, on the interface thread, where the use case is destroyed, so the check and the use
// cannot interleave with the destructor. No lock is held anywhere here, so nothing can
// deadlock; the destructor does not wait for the captures (it used to, serving the event loop
// from inside the destructor, which let timers and bus calls reach a half-destroyed object).
// A stop requested before a capture begins is seen by it at its first check, so no capture
// misses the stop. The clipboard hops a capture makes (blocking queued calls) are served by
// the event loop later, or released when the application object goes.
#include "app/App/SelectionTranslation.hpp"

#include "app/App/MainWindowPresenter.hpp"
#include "app/App/ResultPanelPresenter.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

#include <QPointer>

namespace quillora::app {

SelectionTranslation::SelectionTranslation(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

SelectionTranslation::~SelectionTranslation() {
    // Captures still running share what they use; they only need to hear that their result
    // is no longer wanted (a simulated copy then puts the clipboard back at once).
    captures_->stop.request_stop();
}

void SelectionTranslation::showTranslation(const std::string& text, std::optional<Point> at,
                                           bool ocrContinuable) {
    AppSettings& settings = *deps_.settings;
    if (settings.selectionResultStyle() != AppSettings::SelectionResultStyle::compactPopup) {
        deps_.mainWindow->show(text, ocrContinuable);
        return;
    }
    deps_.resultPanel->present(deps_.viewModels->makeTranslationViewModel(
                                   text, settings.sourceLanguage(), settings.targetLanguage()),
                               text, {at, true, ocrContinuable});
}

void SelectionTranslation::captureAndTranslate() {
    if (!deps_.permissions->ensureAccessibility()) return;
    captureSelectionThen([this](const std::string& text) {
        if (!text.empty()) {
            showTranslation(text, std::nullopt, false);
            return;
        }
        Log::capture().notice("未捕获到选中文本，弹出空窗供输入");
        showEmptyTranslationWindow();
    });
}

void SelectionTranslation::captureAndSpeak() {
    if (!deps_.permissions->ensureAccessibility()) return;
    captureSelectionThen([this](const std::string& text) {
        if (text.empty()) return; // nothing selected: nothing to say
        const std::string source = deps_.settings->sourceLanguage();
        std::optional<std::string> language;
        if (source != "auto") language = source;
        SpeechService::shared().speak(text, language);
    });
}

void SelectionTranslation::translateClipboard() {
    // The owner answers off the interface thread; meanwhile a repeated command adds nothing.
    if (clipboardReading_) return;
    clipboardReading_ = true;
    QPointer<SelectionTranslation> self(this);
    deps_.capture->readClipboardText([self](std::optional<std::string> text) {
        if (!self) return;
        self->clipboardReading_ = false;
        if (text && !unicode::isBlank(*text)) {
            self->showTranslation(*text, std::nullopt, false);
            return;
        }
        Log::capture().notice("剪贴板为空，无可翻译文本");
    });
}

void SelectionTranslation::showEmptyTranslationWindow() {
    AppSettings& settings = *deps_.settings;
    if (settings.selectionResultStyle() != AppSettings::SelectionResultStyle::compactPopup) {
        deps_.mainWindow->show();
        return;
    }
    auto viewModel = deps_.viewModels->makeTranslationViewModel("", settings.sourceLanguage(),
                                                                settings.targetLanguage());
    viewModel->showIdle(); // an idle card ready for typing
    deps_.resultPanel->present(std::move(viewModel), "", {std::nullopt, true, false});
    deps_.resultPanel->panel().focusForTyping();
}

void SelectionTranslation::switchSelectionStyle(AppSettings::SelectionResultStyle style,
                                                const std::string& text) {
    deps_.settings->setSelectionResultStyle(style);
    Log::ui().notice("划词样式切换 → %{public}s（当前文本 %ld 字）", std::string(toRaw(style)),
                     static_cast<long>(unicode::graphemeCount(text)));
    if (style == AppSettings::SelectionResultStyle::compactPopup) {
        deps_.mainWindow->close();
        // The style is stored: both calls now take the compact route.
        if (unicode::isBlank(text)) {
            showEmptyTranslationWindow();
        } else {
            showTranslation(text, std::nullopt, false);
        }
        return;
    }
    deps_.resultPanel->panel().close();
    deps_.mainWindow->show(text, false);
}

void SelectionTranslation::captureSelectionThen(std::function<void(const std::string&)> then) {
    QPointer<SelectionTranslation> self(this);
    // A key held down or a flood of bus calls must not pile up threads: one capture at a
    // time is all a user can mean.
    if (captures_->running.load() >= maxCaptures) {
        Log::capture().notice("上一次取词尚未结束，本次请求已忽略");
        return;
    }
    ++captures_->running;
    if (!startCapture(self, deps_.capture, captures_, std::move(then))) {
        // No thread to capture on: this request ends here, the program goes on.
        --captures_->running;
        Log::capture().error("无法开始捕获选中文本：%{public}s",
                             std::string(BackgroundThreads::startFailureMessage));
    }
}

bool SelectionTranslation::startCapture(QPointer<SelectionTranslation> self,
                                        std::shared_ptr<const TextCaptureService> capture,
                                        std::shared_ptr<Captures> captures,
                                        std::function<void(const std::string&)> then) {
    std::stop_token stop = captures->stop.get_token();
    return BackgroundThreads::start([self, capture = std::move(capture),
                                     captures = std::move(captures), then = std::move(then),
                                     stop = std::move(stop)] {
        std::optional<CapturedText> captured;
        try {
            captured = capture->captureSelection(stop);
        } catch (const std::exception&) {
            // A capture that failed or was stopped leaves nothing to use.
        }
        const std::string text = captured ? unicode::trimmed(captured->text) : std::string();
        MainThread::post([self, text, then] {
            if (self) then(text);
        });
        --captures->running;
    });
}

} // namespace quillora::app
