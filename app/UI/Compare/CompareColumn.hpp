#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Engines/TranslationEngine.hpp"

#include <memory>
#include <string>
#include <variant>

namespace quillora::app {

// One card of the compare window, as the shell builds it: which engine runs, under what
// heading.
struct CompareColumn {
    // Any engine: the local model, the online dictionary or a cloud service (the shell
    // consent-gates the last two).
    struct Engine {
        EnginePtr engine;
    };
    // The machine's on-device translator with its language-pack bookkeeping. The prompter and
    // the clock are borrowed and outlive the window (the process-wide ones do).
    struct OnDevice {
        std::shared_ptr<SystemTranslator> translator;
        SystemLanguagePackPrompter* packPrompter = nullptr;
        Clock* clock = nullptr;
    };
    using Kind = std::variant<Engine, OnDevice>;

    // The card's identity; each occurs once in a list of columns.
    std::string id;
    std::string title;
    // Marks the heading as running on this machine (or at a service).
    bool isLocal = false;
    Kind kind;
};

} // namespace quillora::app
