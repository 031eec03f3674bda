/*
 * Gives each window or flow one opener and holds what the openers reuse. The history, vocabulary,
 * model market and reader controllers are created inside their opener and owned here, so a second
 * opening shows the same controller. The settings window, compare flow and image translation are
 * borrowed pointers that are merely called. The reader needs its view model maker set beforehand;
 * until then its openers log an error and open nothing.
 */
#include "app/App/FeatureWindows.hpp"

#include "app/App/CompareUseCase.hpp"
#include "app/App/ImageTranslation.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "app/UI/Reader/ReaderWindowController.hpp"
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

FeatureWindows::FeatureWindows(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// Defined here because the header only forward-declares most of the controllers, and unique_ptr
// needs their complete types to delete them.
FeatureWindows::~FeatureWindows() = default;

void FeatureWindows::openHistory() {
    // The store is passed as a pointer and may be null, but the clipboard is dereferenced, so it
    // must be set before the first opening.
    if (!history_)
        history_ = std::make_unique<HistoryWindowController>(deps_.historyStore, *deps_.clipboard);
    history_->show();
}
void FeatureWindows::openVocabulary() {
    if (!vocabulary_)
        vocabulary_ = std::make_unique<VocabularyWindowController>(
            VocabularyWindowController::Dependencies{deps_.vocabularyStore, deps_.settings});
    vocabulary_->show();
}
void FeatureWindows::openModelMarket() {
    if (!modelMarket_)
        modelMarket_ = std::make_unique<ModelMarketWindowController>(deps_.modelMarket);
    modelMarket_->show();
}
void FeatureWindows::openSettings() {
    // The composition root sets the window before anything can ask for it.
    if (!settingsWindow_) {
        Log::ui().error("没有可打开的偏好设置窗口");
        return;
    }
    settingsWindow_->show();
}

ReaderWindowController* FeatureWindows::readerController() {
    // Without a maker nothing is stored, so a later call can still succeed once one is set. After
    // creation the controller stays, and a new maker does not rebuild it.
    if (!reader_ && makeReaderViewModel_)
        reader_ = std::make_unique<ReaderWindowController>(
            ReaderWindowController::Dependencies{makeReaderViewModel_, deps_.clipboard});
    return reader_.get();
}

// Asking does not create the reader, unlike readerController().
ReaderViewModel* FeatureWindows::reader() const {
    return reader_ ? reader_->viewModel() : nullptr;
}

void FeatureWindows::openReader(const std::optional<std::string>& text,
                                const std::optional<std::string>& url,
                                WebPageFetcher::Origin origin) {
    // Records whether a text and an address came, not what they contain.
    Log::ui().info("打开阅读器：文本 %{bool,public}d，地址 %{bool,public}d", text.has_value(),
                   url.has_value());
    if (ReaderWindowController* reader = readerController())
        reader->show(text, url, origin);
    else
        Log::ui().error("没有可打开的对照阅读窗口"); // only without the composition root
}

void FeatureWindows::proposeToReader(const std::optional<std::string>& text,
                                     const std::optional<std::string>& url) {
    Log::ui().info("外部程序打开阅读器：文本 %{bool,public}d，地址 %{bool,public}d",
                   text.has_value(), url.has_value());
    if (ReaderWindowController* reader = readerController())
        reader->propose(text, url);
    else
        Log::ui().error("没有可打开的对照阅读窗口");
}

void FeatureWindows::openCompare(const std::string& text) {
    if (deps_.compare) deps_.compare->open(text);
}
void FeatureWindows::startImageTranslation() {
    if (imageTranslation_) imageTranslation_->start();
}

} // namespace quillora::app
