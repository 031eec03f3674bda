/*
 * Proves that privacy mode stops requests: with the mode on, it zeroes the shared guard's count,
 * sends one probe through the session on a background thread and posts the resulting count to the
 * main thread.
 */
#include "core/Privacy/PrivacySelfTest.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

#include <algorithm>
#include <chrono>

namespace quillora {

bool PrivacySelfTest::run(std::weak_ptr<const void> alive,
                          std::function<void(std::int64_t)> done) const {
    PrivacyGuard& guard = PrivacyGuard::shared();
    if (!guard.isPrivacyMode()) {
        Log::privacy().info("隐私模式未开启，不发送断网自检请求");
        return false;
    }
    // Reset before the thread starts, so this run cannot wipe out the refusal of its own probe.
    guard.resetBlockedCount();
    HTTPRequest probe = HTTPRequest::get(probeURL_);
    probe.timeout = std::chrono::seconds(10);
    // The closure holds the probe and copies of `alive` and `done` but not `this`, so the
    // self-test object may be destroyed while the request runs.
    const bool started =
        BackgroundThreads::start([probe = std::move(probe), alive, done]() mutable {
            bool refused = false;
            try {
                NetworkService::session().data(probe);
            } catch (const DomainError& error) {
                refused = error.domain() == PrivacyGuard::errorDomain;
            } catch (const std::exception&) {
                // Any other failure: the probe went out and could not be answered.
            }
            // Another self-test may have reset the count since ours was refused; our own refusal
            // still counts.
            const std::int64_t blocked = std::max<std::int64_t>(
                PrivacyGuard::shared().blockedRequestCount(), refused ? 1 : 0);
            // If the count was reset to 0 meanwhile, a refused probe still hands on 1; a count of
            // 3 stays 3.
            MainThread::postWhileAlive(std::move(alive),
                                       [done = std::move(done), blocked] { done(blocked); });
        });
    if (!started) {
        Log::privacy().error("断网自检未开始：%{public}s",
                             std::string(BackgroundThreads::startFailureMessage));
        return false;
    }
    return true;
}

} // namespace quillora
