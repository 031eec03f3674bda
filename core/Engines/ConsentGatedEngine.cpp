#include "core/Engines/ConsentGatedEngine.hpp"

#include "core/Engines/CloudEngineError.hpp"

namespace quillora {

namespace {
TranslationResult gatedTranslate(const TranslationEngine& wrapped, const ConsentCallback& consent,
                                 const TranslationRequest& request, std::stop_token stop) {
    if (!consent(wrapped.displayName(), stop)) throw CloudEngineError::consentDenied();
    throwIfCancelled(stop); // an answer that arrives after the caller gave up sends nothing
    return wrapped.translate(request, stop);
}
} // namespace

ConsentGatedEngine::ConsentGatedEngine(EnginePtr wrapping, ConsentCallback consent)
    : wrapped_(std::move(wrapping)), consent_(std::move(consent)) {}

TranslationResult ConsentGatedEngine::translate(const TranslationRequest& request,
                                                std::stop_token stop) const {
    return gatedTranslate(*wrapped_, consent_, request, stop);
}

ConsentGatedStreamingEngine::ConsentGatedStreamingEngine(
    std::shared_ptr<const StreamingTranslationEngine> wrapping, ConsentCallback consent)
    : wrapped_(std::move(wrapping)), consent_(std::move(consent)) {}

TranslationResult ConsentGatedStreamingEngine::translate(const TranslationRequest& request,
                                                         std::stop_token stop) const {
    return gatedTranslate(*wrapped_, consent_, request, stop);
}

Stream<std::string>
ConsentGatedStreamingEngine::translateStreaming(const TranslationRequest& request) const {
    return launchStream<std::string>(
        [wrapped = wrapped_, consent = consent_, request](StreamProducer<std::string>& out) {
            if (!consent(wrapped->displayName(), out.stopToken()))
                throw CloudEngineError::consentDenied();
            if (out.isCancelled()) return; // the consumer left while the question was open
            auto inner = wrapped->translateStreaming(request);
            // Dropping `inner` on the way out (consumer gone) stops the wrapped engine in turn.
            while (auto chunk = inner.next(out.stopToken()))
                if (!out.push(std::move(*chunk))) return;
        });
}

EnginePtr CloudConsentGating::gate(EnginePtr engine, ConsentCallback consent) {
    if (auto streaming = std::dynamic_pointer_cast<const StreamingTranslationEngine>(engine))
        return std::make_shared<ConsentGatedStreamingEngine>(std::move(streaming),
                                                             std::move(consent));
    return std::make_shared<ConsentGatedEngine>(std::move(engine), std::move(consent));
}

} // namespace quillora
