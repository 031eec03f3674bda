#pragma once

#include "app/UI/Reader/ReaderViewModel.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {
class LocalLLMEngine;
class NetworkService;
class PDFOpener;
class TextRecognizer;
} // namespace quillora

namespace quillora::app {

class EngineManager;

// Builds the reader's view model with what it needs of the application: the engine resolver
// (an engine identifier to an engine, or to the on-device translator with a notice saying why
// the chosen one cannot serve), the page fetcher over the one network session, the document
// importer with the PDF reader and the on-device recogniser, and the engine list of its menus.
//
// The hooks it hands out hold the factory weakly: once it is gone the resolver answers the
// on-device translator and the list is empty. Cloud engines are built anew for every run, so
// credentials and addresses saved in between take effect at once. Main thread only, except
// the fetcher and the importer, which run on the view model's background threads and touch
// only their own copies of what they use.
class ReaderViewModelFactory final {
public:
    using EngineOption = ReaderViewModel::EngineOption;
    using LocalModelProvider = std::function<std::shared_ptr<const LocalLLMEngine>()>;

    // Borrowed pointers must outlive the factory and every view model it makes.
    struct Dependencies {
        AppSettings* settings = nullptr;
        EngineManager* engineManager = nullptr;
        // The local-model engine when a backend and a ready model exist; may be empty.
        LocalModelProvider localLLMEngine;
        // The main translator's engine list without the dictionary.
        std::function<std::vector<EngineOption>()> slotEngineOptions;
        std::function<void()> openSettings;
        NetworkService* session = nullptr;
        // May be null: PDF files are then unreadable, scanned pages keep their own short text.
        std::shared_ptr<const PDFOpener> pdfOpener;
        std::shared_ptr<const TextRecognizer> recognizer;
        ReaderViewModel::Services services;
    };

    static constexpr const char* privacyNotice = "隐私模式已开启，云端引擎不可用——已用本地极速翻译";

    explicit ReaderViewModelFactory(Dependencies dependencies);
    ~ReaderViewModelFactory();
    ReaderViewModelFactory(const ReaderViewModelFactory&) = delete;
    ReaderViewModelFactory& operator=(const ReaderViewModelFactory&) = delete;

    // The one view model of the reader window, its engine list and privacy flag read once.
    std::unique_ptr<ReaderViewModel> makeReaderViewModel(QObject* parent = nullptr) const;

    // How `engineID` is translated now. Never fails.
    ReaderViewModel::EngineResolution resolve(const std::string& engineID) const;
    // The reader's engine menu: the main translator's list without the dictionary; with
    // privacy mode on only the on-device translator and the local model.
    std::vector<EngineOption> engineOptions() const;

private:
    Dependencies deps_;
    // Expires with the factory; the hooks test it before touching `this`.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
