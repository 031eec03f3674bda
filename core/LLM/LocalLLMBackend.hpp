#pragma once

#include "core/Engines/TranslationEngine.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace quillora {

// The seam through which everything that needs the local language model obtains a generator
// for one model folder. The core never links the inference runtime; the application registers
// its backend with LocalLLMBackendRegistry at start-up. Implementations are called from any
// thread.
class LocalLLMBackendProvider {
public:
    virtual ~LocalLLMBackendProvider() = default;

    // A short name of the backend, for logs and diagnostics.
    virtual std::string name() const = 0;
    // A generator bound to one model folder and its catalogue identifier (such as
    // "local.llm.qwen3-4b"), or null when this backend cannot serve that model. Cheap: the
    // model is loaded when the generator first runs.
    virtual std::shared_ptr<const TokenStreamGenerator>
    makeGenerator(const std::filesystem::path& modelDirectory, const std::string& modelID) = 0;
    // Asks the backend to load the model in the background so that the first request finds it
    // warm. Returns at once and reports nothing; a backend without pre-loading ignores it.
    virtual void preload(const std::filesystem::path& modelDirectory, const std::string& modelID) {
        (void)modelDirectory;
        (void)modelID;
    }
};

// Holds the process's one local-model backend. Empty until the first registration; a later
// registration replaces the earlier one and there is no way to unregister. The lock is held
// only to copy the provider in or out, so a provider may consult the registry itself.
class LocalLLMBackendRegistry {
public:
    LocalLLMBackendRegistry() = default;
    static LocalLLMBackendRegistry& shared();

    void registerProvider(std::shared_ptr<LocalLLMBackendProvider> provider);
    // The registered backend, or null; call it after this returns (the lock is already released).
    std::shared_ptr<LocalLLMBackendProvider> current() const;
    bool isAvailable() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<LocalLLMBackendProvider> provider_;
};

} // namespace quillora
