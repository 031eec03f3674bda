#pragma once

#include "app/UI/Compare/CompareColumn.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {
class AppSettings;
class Clock;
class LocalLLMEngine;
class SystemLanguagePackPrompter;
class SystemTranslator;
} // namespace quillora

namespace quillora::app {

class ClipboardWriter;
class CompareWindowController;
class EngineManager;

// One text translated side by side by every engine the user can reach: the columns of the
// compare window, built anew for every opening (so they follow the enabled services and the
// local model), and the window itself, made on first use and kept. Everything is borrowed for
// the use case's lifetime. Interface thread only.
class CompareUseCase final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        EngineManager* engineManager = nullptr;
        // The local model when one is ready; may be empty.
        std::function<std::shared_ptr<const LocalLLMEngine>()> localModel;
        // The online dictionary engine behind the consent question; may be empty.
        EnginePtr dictionary;
        std::shared_ptr<SystemTranslator> systemTranslator;
        SystemLanguagePackPrompter* packPrompter = nullptr;
        Clock* clock = nullptr;
        const ClipboardWriter* clipboard = nullptr;
    };

    static constexpr const char* onDeviceTitle = "本地极速";

    explicit CompareUseCase(Dependencies dependencies, QObject* parent = nullptr);
    ~CompareUseCase() override;

    // In this order: the on-device translator; the local model when it is ready; the online
    // dictionary; every enabled cloud service in catalogue order (consent-gated). Only the
    // first two are marked local.
    std::vector<CompareColumn> columns() const;
    // The window over `text` in the languages of the settings.
    void open(const std::string& text);

    // Absent before the first open().
    CompareWindowController* window() const { return window_.get(); }

private:
    Dependencies deps_;
    std::unique_ptr<CompareWindowController> window_;
};

} // namespace quillora::app
