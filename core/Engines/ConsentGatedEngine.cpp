#include "core/Engines/ConsentGatedEngine.hpp"

#include "core/Engines/CloudEngineError.hpp"

namespace quillora {

template <class Interface>
TranslationResult ConsentGate<Interface>::translate(const TranslationRequest& request,
                                                    std::stop_token stop) const {
    if (!consent_(wrapped_->displayName(), stop)) throw CloudEngineError::consentDenied();
    throwIfCancelled(stop); // an answer that arrives after the caller gave up sends nothing
    return wrapped_->translate(request, stop);
}

template class ConsentGate<TranslationEngine>;
template class ConsentGate<StreamingTranslationEngine>;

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
