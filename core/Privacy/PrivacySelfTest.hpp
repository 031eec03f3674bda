// Threads: run() hands the probe to one background thread (BackgroundThreads) and returns.
// That thread takes no lock of ours while the request runs; the only locks it meets are the
// guard's and the session's own, both leaves that are never held while waiting for anything.
// Nothing ever waits for the thread: its result reaches the main thread as one posted task,
// which is dropped when the caller's token has expired, so no wake-up can be lost and no
// owner can be reached after it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillora {

// The "验证断网" check of the privacy page: one plain GET of a fixed public HTTPS address
// through the program's one network session, which refuses it (and counts the refusal) while
// privacy mode is on. The outcome is the guard's count of refused requests afterwards.
class PrivacySelfTest {
public:
    // The root page of a site meant to be always reachable.
    static constexpr const char* defaultProbeURL = "https://example.com/";

    explicit PrivacySelfTest(std::string probeURL = defaultProbeURL)
        : probeURL_(std::move(probeURL)) {}

    // With privacy mode on in the shared guard: resets its count, sends the probe on a
    // background thread, ignores whatever comes back, and then hands the guard's count (at
    // least 1 when the probe itself was refused, even if another test reset the count
    // meanwhile) to `done` on the main thread unless `alive` has expired by then. With privacy mode
    // off it sends nothing (the probe would reach the network and prove nothing) and answers false;
    // so it does, with a log line, when no thread can be started for the probe.
    bool run(std::weak_ptr<const void> alive, std::function<void(std::int64_t blocked)> done) const;

    const std::string& probeURL() const { return probeURL_; }

private:
    std::string probeURL_;
};

} // namespace quillora
