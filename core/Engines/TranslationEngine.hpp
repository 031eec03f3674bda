#pragma once

#include "core/Base/Stream.hpp"
#include "core/Models/ProcessingPath.hpp"
#include "core/Models/TranslationRequest.hpp"
#include "core/Models/TranslationResult.hpp"

#include <memory>
#include <stop_token>
#include <string>

namespace quillora {

// Every translator of the program behind one interface: cloud services, the online
// dictionary, the local model and the consent wrappers. Engines are immutable; one instance
// may serve many threads at once.
class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;
    // The dotted identifier that keys the cache, the metrics and the settings.
    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    // True when the text never leaves the machine.
    virtual bool isLocal() const = 0;
    virtual ProcessingPath processingPath() const = 0;
    // Blocking; run it off the interface thread. Throws the engine's error. `stop` cancels.
    virtual TranslationResult translate(const TranslationRequest& request,
                                        std::stop_token stop = {}) const = 0;
};

// An engine that can deliver its output piece by piece. Callers test for it with
// dynamic_cast.
class StreamingTranslationEngine : public TranslationEngine {
public:
    // Returns at once; the chunks, joined in order, are the translation. Dropping or
    // cancelling the stream stops the work.
    virtual Stream<std::string> translateStreaming(const TranslationRequest& request) const = 0;
};

// Turns a finished prompt into the model's visible output, piece by piece. Implemented by the
// local-model runtime.
class TokenStreamGenerator {
public:
    virtual ~TokenStreamGenerator() = default;
    // Returns at once; generation may start immediately. Dropping or cancelling the stream
    // stops generation.
    virtual Stream<std::string> generate(const std::string& prompt) const = 0;
};

using EnginePtr = std::shared_ptr<const TranslationEngine>;

} // namespace quillora
