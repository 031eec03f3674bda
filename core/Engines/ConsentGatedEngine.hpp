#pragma once

#include "core/Engines/TranslationEngine.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace quillora {

// Asks whether a text may go to the named cloud engine. Blocking: it may wait for the user's
// answer in a dialog, so it runs on the translating thread (never a pool thread) and gives up
// when `stop` is requested.
using ConsentCallback = std::function<bool(const std::string& displayName, std::stop_token stop)>;

// Wraps an engine so that every use first asks for consent; a refusal fails with
// consentDenied and the wrapped engine is never called. Identity, name, locality and path
// are the wrapped engine's, so caches and labels see no difference.
template <class Interface> class ConsentGate : public Interface {
public:
    std::string id() const override { return wrapped_->id(); }
    std::string displayName() const override { return wrapped_->displayName(); }
    bool isLocal() const override { return wrapped_->isLocal(); }
    ProcessingPath processingPath() const override { return wrapped_->processingPath(); }
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

protected:
    ConsentGate(std::shared_ptr<const Interface> wrapping, ConsentCallback consent)
        : wrapped_(std::move(wrapping)), consent_(std::move(consent)) {}

    std::shared_ptr<const Interface> wrapped_;
    ConsentCallback consent_;
};

extern template class ConsentGate<TranslationEngine>;
extern template class ConsentGate<StreamingTranslationEngine>;

class ConsentGatedEngine final : public ConsentGate<TranslationEngine> {
public:
    ConsentGatedEngine(EnginePtr wrapping, ConsentCallback consent)
        : ConsentGate(std::move(wrapping), std::move(consent)) {}
};

// The same for a streaming engine; the question is asked inside the stream's own work, so
// translateStreaming never blocks its caller.
class ConsentGatedStreamingEngine final : public ConsentGate<StreamingTranslationEngine> {
public:
    ConsentGatedStreamingEngine(std::shared_ptr<const StreamingTranslationEngine> wrapping,
                                ConsentCallback consent)
        : ConsentGate(std::move(wrapping), std::move(consent)) {}
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;
};

struct CloudConsentGating {
    // A streaming wrapper when the engine streams, a plain one otherwise.
    static EnginePtr gate(EnginePtr engine, ConsentCallback consent);
};

} // namespace quillora
