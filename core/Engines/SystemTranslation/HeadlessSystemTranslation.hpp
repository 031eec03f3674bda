#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Errors/DomainError.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// One translation by the on-device translator for callers that have no window (the
// automation translator of the engine "local.fast"). The translator needs no window on this
// platform, so this is a plain blocking call: run it off the interface thread.
//
// Time limits, one inside the other: the translator call is the views' on-device run
// (SystemTranslationRun::translateNow, raced against its 12 seconds) and the whole operation is
// raced against 40 seconds. The caller's stop reaches the translator: a caller that leaves or
// whose call timed out ends the translation at once instead of keeping the translator, which
// serves one call at a time, busy for the next request. Nothing is retried and nothing is
// logged; the caller decides what to show.
class HeadlessSystemTranslation {
public:
    // The failures worded here; the translator's own errors pass through unchanged.
    class Failure : public DomainError {
    public:
        static constexpr const char* errorDomain = "Quillora.HeadlessTranslation";

        explicit Failure(std::string message) : DomainError(errorDomain, 0, std::move(message)) {}

        // "本地系统翻译响应超时，请重试".
        static std::string timeoutMessage();
    };

    // Turns the configured source ("auto" allowed) into a language code, knowing the target;
    // absent when no language could be determined.
    using SourceResolver = std::function<std::optional<std::string>(
        const std::string& text, const std::string& configuredSource,
        const std::string& targetLanguage)>;

    static constexpr std::uint64_t operationLimitSeconds = 40;

    // `translator` is shared with work that may outlive a timed-out call; `clock` must outlive
    // every call. Without a resolver the source-language detector decides (with the process's
    // language recogniser).
    explicit HeadlessSystemTranslation(std::shared_ptr<SystemTranslator> translator,
                                       Clock& clock = Clock::system());
    HeadlessSystemTranslation(std::shared_ptr<SystemTranslator> translator,
                              SourceResolver resolveSource, Clock& clock = Clock::system());

    // Translates `text` from `sourceLanguage` to `targetLanguage` (either may be "auto").
    // Throws Failure for a direction that is not installed (naming the package to install),
    // one that is not supported, and a translator that did not answer within the run's limit
    // (SystemTranslationRun::translationLimitSeconds); SystemTranslationTimeoutError{40} when
    // the whole operation did not end in 40 seconds; CancellationError at once when `stop` is
    // requested; CloudEngineError::emptyResponse for a blank answer; otherwise the
    // translator's error unchanged.
    std::string translate(const std::string& text, const std::string& sourceLanguage,
                          const std::string& targetLanguage, std::stop_token stop = {}) const;

private:
    std::shared_ptr<SystemTranslator> translator_;
    SourceResolver resolveSource_;
    Clock& clock_;
};

} // namespace quillora
