#include "core/Caching/TranslationInflight.hpp"

#include "core/Logging/Log.hpp"

#include <exception>

namespace quillora {

TranslationInflight& TranslationInflight::shared() {
    static TranslationInflight inflight;
    return inflight;
}

TranslationResult TranslationInflight::run(const TranslationCache::Key& key,
                                           const std::function<TranslationResult()>& operation) {
    std::promise<TranslationResult> promise;
    // Every caller waits on its own copy: one shared_future object must not be used from two
    // threads at once, while copies of it may.
    std::shared_future<TranslationResult> outcome;
    bool starter = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = tasks_.find(key); it != tasks_.end()) {
            outcome = it->second;
        } else {
            outcome = promise.get_future().share();
            tasks_.emplace(key, outcome);
            starter = true;
        }
    }

    if (!starter) {
        Log::engine().debug("合并到进行中的翻译：%{public}s", key.engineID());
        return outcome.get();
    }

    // Runs here, on the starting caller's thread, outside the lock. The outcome is published
    // before the key is removed, so a caller arriving in between still gets it at once.
    try {
        promise.set_value(operation());
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.erase(key);
    }
    return outcome.get();
}

} // namespace quillora
