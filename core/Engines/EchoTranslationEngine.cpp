/*
 * Answers a request without any network or model by echoing its text behind the bracketed target
 * language; blank text throws emptyInput, and the stop token is ignored.
 */
#include "core/Engines/EchoTranslationEngine.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Models/TranslationError.hpp"

namespace quillora {

TranslationResult EchoTranslationEngine::translate(const TranslationRequest& request,
                                                   std::stop_token) const {
    if (unicode::isBlank(request.text)) throw TranslationError::emptyInput();
    return {"[" + request.targetLanguage + "] " + request.text, EngineIDs::localFast,
            ProcessingPath::localFast(), 0};
}

} // namespace quillora
