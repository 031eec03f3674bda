#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"

#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRace.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"
#include "core/Models/TranslationSourceDetector.hpp"

namespace quillora {
namespace {

// "auto" (and nothing) leave the choice to the translator.
std::optional<std::string> platformLanguage(const std::optional<std::string>& code) {
    if (!code || *code == "auto") return std::nullopt;
    return code;
}

} // namespace

std::string HeadlessSystemTranslation::Failure::timeoutMessage() {
    return "本地系统翻译响应超时，请重试";
}

HeadlessSystemTranslation::HeadlessSystemTranslation(std::shared_ptr<SystemTranslator> translator,
                                                     Clock& clock)
    : HeadlessSystemTranslation(
          std::move(translator),
          [](const std::string& text, const std::string& configuredSource,
             const std::string& target) {
              return TranslationSourceDetector::sourceLanguageCode(text, configuredSource, target);
          },
          clock) {}

HeadlessSystemTranslation::HeadlessSystemTranslation(std::shared_ptr<SystemTranslator> translator,
                                                     SourceResolver resolveSource, Clock& clock)
    : translator_(std::move(translator)), resolveSource_(std::move(resolveSource)), clock_(clock) {}

std::string HeadlessSystemTranslation::translate(const std::string& text,
                                                 const std::string& sourceLanguage,
                                                 const std::string& targetLanguage,
                                                 std::stop_token stop) const {
    auto source = platformLanguage(resolveSource_(text, sourceLanguage, targetLanguage));
    auto target = platformLanguage(targetLanguage);

    // Without both languages there is nothing to look up; the translator decides.
    if (source && target) {
        auto availability = translator_->availability(*source, *target);
        switch (availability.status) {
        case SystemLanguageAvailability::Status::installed:
            break;
        case SystemLanguageAvailability::Status::supported:
            throw Failure(SystemTranslationError::packNotInstalledMessage(availability.package));
        case SystemLanguageAvailability::Status::unsupported:
            throw Failure(SystemTranslationError::unsupportedDirectionMessage());
        }
    }

    // The call is the views' run, with its limit, inside a limit of the whole operation. The
    // run stops with the operation, which the caller's stop and the outer limit both stop, so
    // either ends the translator's call at once. The operation may outlive this call when the
    // outer limit runs out, so it owns what it uses.
    return SystemTranslationRace::run(
        operationLimitSeconds,
        [translator = translator_, clock = &clock_, source, target,
         text](std::stop_token operationStop) {
            const SystemTranslationRun run({translator, nullptr, clock}, source, target,
                                           std::move(operationStop), {});
            try {
                return run.translateNow(text);
            } catch (const SystemTranslationTimeoutError&) {
                throw Failure(Failure::timeoutMessage());
            }
        },
        clock_, std::move(stop));
}

} // namespace quillora
