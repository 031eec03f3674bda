/*
 * Declares an engine whose identity, local flag and processing path are constants; it adds no
 * fields of its own, and the path it reports is the same one translate puts into its result.
 */
#pragma once

#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/TranslationEngine.hpp"

namespace quillora {

// A stand-in engine that needs nothing: answers "[<target>] <text>".
class EchoTranslationEngine final : public TranslationEngine {
public:
    std::string id() const override { return EngineIDs::localFast; }
    std::string displayName() const override { return "本地极速（占位）"; }
    bool isLocal() const override { return true; }
    ProcessingPath processingPath() const override { return ProcessingPath::localFast(); }
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
};

} // namespace quillora
