#pragma once

#include "core/Base/Clock.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Caching/TranslationInflight.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Engines/TranslationRun.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"

#include <memory>

namespace quillora::app {

// The shared objects a translation view model runs with. The pointers are borrowed and must
// outlive every view model built over them (the process-wide instances do); the translator is
// shared with work that may outlive a run. The shell passes shared(); tests pass their own.
struct TranslationRunServices {
    TranslationCache* cache = nullptr;
    TranslationInflight* inflight = nullptr;
    // Recorded on any thread: a record counts in memory and never waits on the disk.
    TranslationMetrics* metrics = nullptr;
    PromptContext* promptContext = nullptr;
    // Main thread only, like the view model.
    SystemLanguagePackPrompter* packPrompter = nullptr;
    // Start times, the on-device time limits and the session watchdog.
    Clock* clock = nullptr;
    // The on-device translator; absent when the machine has none.
    std::shared_ptr<SystemTranslator> systemTranslator;

    // What the shared translation path runs with.
    TranslationRun::Services run() const {
        return {cache, inflight, metrics, promptContext, clock};
    }

    // The process-wide instances and the system clock, with `translator` as the on-device
    // translator.
    static TranslationRunServices shared(std::shared_ptr<SystemTranslator> translator);
};

} // namespace quillora::app
