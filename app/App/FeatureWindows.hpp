#pragma once

#include "app/UI/ModelMarket/ModelMarketWindowController.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillora {
class AppSettings;
class HistoryStore;
class VocabularyStore;
} // namespace quillora

namespace quillora::app {

class ClipboardWriter;
class CompareUseCase;
class HistoryWindowController;
class ImageTranslation;
class ReaderViewModel;
class ReaderWindowController;
class SettingsWindowController;
class VocabularyWindowController;

// The one place each window and flow of the later features opens from (the tray menu, the
// hot keys, the bus, the buttons of other windows all come here). A window is made on its
// first opening and kept. Interface thread only.
class FeatureWindows final : public QObject {
    Q_OBJECT
public:
    // What the windows are made over; all borrowed for the object's lifetime. A store may be
    // null (its database did not open): its window then shows nothing.
    struct Dependencies {
        AppSettings* settings = nullptr;
        const ClipboardWriter* clipboard = nullptr;
        HistoryStore* historyStore = nullptr;
        VocabularyStore* vocabularyStore = nullptr;
        ModelMarketWindowController::Dependencies modelMarket;
        CompareUseCase* compare = nullptr;
    };

    explicit FeatureWindows(Dependencies dependencies, QObject* parent = nullptr);
    // Closes the windows before the stores and services they show go.
    ~FeatureWindows() override;

    void openHistory();
    void openVocabulary();
    void openModelMarket();
    // The settings window as it was left, whoever asks (a flow that needs a cloud service
    // included): the user finds it on the page they last used.
    void openSettings();
    // The settings window's controller (it makes its window on first use), borrowed; set once
    // by the composition root, which builds it over the settings panes.
    void setSettingsWindow(SettingsWindowController* window) { settingsWindow_ = window; }
    // With a text or an address (the main window's reader button), the reader opens and loads
    // it; `origin` outside (the main window's input still as another program proposed it)
    // fetches a page it names as an outside address.
    void openReader(const std::optional<std::string>& text, const std::optional<std::string>& url,
                    WebPageFetcher::Origin origin = WebPageFetcher::Origin::user);
    // The same for a text or an address handed in by another program: a proposal that waits
    // for the user, and a page fetched from it reaches only the public internet.
    void proposeToReader(const std::optional<std::string>& text,
                         const std::optional<std::string>& url);
    // How the reader's one view model is made, on the reader's first opening.
    void setReaderViewModelMaker(std::function<std::unique_ptr<ReaderViewModel>()> make) {
        makeReaderViewModel_ = std::move(make);
    }
    // The reader's view model, absent until first opened.
    ReaderViewModel* reader() const;
    ReaderWindowController* readerWindow() const { return reader_.get(); }
    // The compare window over `text`.
    void openCompare(const std::string& text);
    // The screen-region translation in place; set once by the composition root.
    void setImageTranslation(ImageTranslation* flow) { imageTranslation_ = flow; }
    void startImageTranslation();

    // The windows' controllers, absent until first opened.
    HistoryWindowController* history() const { return history_.get(); }
    VocabularyWindowController* vocabulary() const { return vocabulary_.get(); }
    ModelMarketWindowController* modelMarket() const { return modelMarket_.get(); }

private:
    // The reader's window controller, made on first use; null without a maker.
    ReaderWindowController* readerController();

    Dependencies deps_;
    std::function<std::unique_ptr<ReaderViewModel>()> makeReaderViewModel_;
    std::unique_ptr<ReaderWindowController> reader_;
    std::unique_ptr<HistoryWindowController> history_;
    std::unique_ptr<VocabularyWindowController> vocabulary_;
    std::unique_ptr<ModelMarketWindowController> modelMarket_;
    SettingsWindowController* settingsWindow_ = nullptr;
    ImageTranslation* imageTranslation_ = nullptr;
};

} // namespace quillora::app
