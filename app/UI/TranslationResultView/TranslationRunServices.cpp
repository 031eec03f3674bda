/*
 * Gathers the process-wide instances and the caller's on-device translator into one set: the
 * services are borrowed as plain pointers, while the translator is moved in and stays shared with
 * its other holders.
 */
#include "app/UI/TranslationResultView/TranslationRunServices.hpp"

namespace quillora::app {

TranslationRunServices
TranslationRunServices::shared(std::shared_ptr<SystemTranslator> translator) {
    TranslationRunServices services;
    services.cache = &TranslationCache::shared();
    services.inflight = &TranslationInflight::shared();
    services.metrics = &TranslationMetrics::shared();
    services.promptContext = &PromptContext::shared();
    services.packPrompter = &SystemLanguagePackPrompter::shared();
    services.clock = &Clock::system();
    services.systemTranslator = std::move(translator);
    return services;
}

} // namespace quillora::app
