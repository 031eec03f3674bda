#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// One run of the machine's on-device translator for a view that shows its outcome: the check
// of the direction's language data, the install hint (at most once per direction and run of
// the program unless the user asked), the preparation of missing data within its limit, and
// translations within theirs. The result card, the reader and the compare window all go
// through here, so these rules and limits are decided once; each view words the outcome in its
// own messages, and keeps its own short cuts, cache, metrics and start watchdog.
//
// The view's stop reaches the translator: once it is requested, the preparation or the
// translation in progress is told to stop at once (the translator serves one call at a time,
// so a view that went away must not keep it busy until the limit), and nothing more is
// delivered. A run is a small value; copies share the view's stop and lifetime token.
//
// The interface-thread operations start their blocking work on a thread of its own and call
// back on the interface thread, never inline; the pack prompter is touched only there.
class SystemTranslationRun {
public:
    static constexpr std::uint64_t preparationLimitSeconds = 20;
    static constexpr std::uint64_t translationLimitSeconds = 12;

    // Borrowed: the prompter and the clock outlive every run (the process-wide ones do); the
    // translator is shared with work that may outlive the run.
    struct Services {
        // Absent when the machine has none; the views say so before they start a run.
        std::shared_ptr<SystemTranslator> translator;
        // Interface thread only. Without one every missing direction may show its hint.
        SystemLanguagePackPrompter* packPrompter = nullptr;
        // The time limits; the system clock when absent.
        Clock* clock = nullptr;
    };

    // How the direction's language data stands once checked.
    struct LanguageData {
        enum class Kind {
            // Installed, prepared just now, or not knowable (no direction, the check failed):
            // translate, and let the translation report what is wrong.
            ready,
            unsupported, // nothing provides the direction
            missing,     // not installed, and its hint was already shown in this run
            notPrepared, // not installed; preparing it failed or ran out of time
        };
        Kind kind = Kind::ready;
        // missing and notPrepared: the package that provides the direction, when known.
        std::optional<std::string> package;
        // notPrepared: why (the translator's refusal, SystemTranslationTimeoutError).
        std::exception_ptr error;

        // For notPrepared: the translator's own refusal of a direction that is not installed,
        // which names the package to install and says more than "not ready".
        std::optional<std::string> refusal() const;
    };

    using Checked = std::function<void(LanguageData)>;
    // The translation, or the error: SystemTranslationTimeoutError after the limit,
    // CloudEngineError::emptyResponse for a blank answer, else the translator's own.
    using Translated = std::function<void(std::optional<std::string> text, std::exception_ptr)>;

    // A run from `source` to `target` (program tags; absent lets the translator choose) that
    // ends when `stop` is requested. Callbacks are dropped once `alive` (the view's own token)
    // has expired.
    SystemTranslationRun(Services services, std::optional<std::string> source,
                         std::optional<std::string> target, std::stop_token stop,
                         std::weak_ptr<const void> alive);

    const std::optional<std::string>& source() const { return source_; }
    const std::optional<std::string>& target() const { return target_; }
    bool hasTranslator() const { return services_.translator != nullptr; }
    bool isStopped() const { return stop_.stop_requested(); }

    // Interface thread. Checks the direction's language data, notes it installed or missing
    // with the prompter, and prepares missing data when its hint may be shown (always when
    // `userInitiated`), calling `beforePreparing` first. Without both languages there is no
    // direction to check: ready. `then` runs later on the interface thread, unless the run
    // was stopped meanwhile.
    void checkLanguageData(bool userInitiated, Checked then,
                           std::function<void()> beforePreparing = {}) const;

    // Interface thread. translateNow() on a thread of its own, then `then` on the interface
    // thread, unless the run was stopped meanwhile.
    void translate(std::string text, Translated then) const;

    // Blocking, off the interface thread: `text` translated within the limit, ending early
    // with CancellationError when the run's stop is requested. Throws as Translated says.
    std::string translateNow(const std::string& text) const;

private:
    Clock& clock() const { return services_.clock ? *services_.clock : Clock::system(); }
    void prepare(LanguageData missing, Checked then) const;

    Services services_;
    std::optional<std::string> source_;
    std::optional<std::string> target_;
    std::stop_token stop_;
    std::weak_ptr<const void> alive_;
};

} // namespace quillora
