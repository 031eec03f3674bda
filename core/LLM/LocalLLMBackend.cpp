#include "core/LLM/LocalLLMBackend.hpp"

#include <utility>

namespace quillora {

LocalLLMBackendRegistry& LocalLLMBackendRegistry::shared() {
    static LocalLLMBackendRegistry registry;
    return registry;
}

void LocalLLMBackendRegistry::registerProvider(std::shared_ptr<LocalLLMBackendProvider> provider) {
    // The replaced provider is released after the lock, so its destructor never runs under it.
    std::shared_ptr<LocalLLMBackendProvider> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(provider_, std::move(provider));
    }
}

std::shared_ptr<LocalLLMBackendProvider> LocalLLMBackendRegistry::current() const {
    std::lock_guard lock(mutex_);
    return provider_;
}

bool LocalLLMBackendRegistry::isAvailable() const {
    std::lock_guard lock(mutex_);
    return provider_ != nullptr;
}

} // namespace quillora
