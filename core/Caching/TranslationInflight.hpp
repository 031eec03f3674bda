#pragma once

#include "core/Caching/TranslationCache.hpp"
#include "core/Models/TranslationResult.hpp"

#include <functional>
#include <future>
#include <mutex>
#include <unordered_map>

namespace quillora {

// Merges identical translation requests that run at the same time into one engine call.
//
// The first caller for a key runs the operation on the calling thread. Nothing is handed to a
// pool, so no pool thread ever waits for work queued behind it. Callers that arrive while it runs
// wait for its outcome and receive the same result, or the same exception object; their own
// operations are never called. Only the first caller removes the key, once the outcome is
// known, and a failure is not remembered: the next call runs its operation again.
//
// Cancellation does not cross the merge. Nothing here cancels the operation, and a waiting
// caller cannot leave early: others may depend on the outcome, and a caller that no longer
// wants it checks its own stop token once run() returns. For the same reason an operation
// should run to its end even if its own caller was cancelled.
class TranslationInflight {
public:
    TranslationInflight() = default;
    TranslationInflight(const TranslationInflight&) = delete;
    TranslationInflight& operator=(const TranslationInflight&) = delete;

    static TranslationInflight& shared();

    // The operation's result, or its exception rethrown; `operation` is borrowed for the call.
    // It must not call run() with the same key, which would wait for itself. Each merge is
    // logged at debug level with the engine id only.
    TranslationResult run(const TranslationCache::Key& key,
                          const std::function<TranslationResult()>& operation);

private:
    // Guards `tasks_` only: never held while an operation runs or while anyone waits.
    std::mutex mutex_;
    std::unordered_map<TranslationCache::Key, std::shared_future<TranslationResult>> tasks_;
};

} // namespace quillora
