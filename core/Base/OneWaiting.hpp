#pragma once

#include <atomic>

namespace quillora {

// Whether one run of a kind of work is waiting for the thread that serves it, so that further
// requests of that kind merge into it (a command sent a thousand times while the interface is
// busy opens its window once). One thread requests, any thread serves.
//
// No request is lost: a request that finds a run waiting (request() false) merges into a run
// that has not started, and that run calls started() before it does its work, so its work
// happens after the request. A request that finds none waiting posts a new run. The flag is
// cleared only by the run itself (started) or by the requesting thread for the run it could not
// post (withdraw), which no merge can have joined, since only that thread requests. Lock-free:
// one exchange or one store, so neither side ever waits for the other.
class OneWaiting {
public:
    // True: none waits, and the caller must post one run (or withdraw). False: merged into the
    // run waiting. The requesting thread only.
    bool request() { return !waiting_.exchange(true, std::memory_order_acq_rel); }
    // The run the last request() asked for could not be posted. The requesting thread only.
    void withdraw() { waiting_.store(false, std::memory_order_release); }
    // Called by the run as it starts, before its work: a request from now on asks for a new run.
    void started() { waiting_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> waiting_{false};
};

} // namespace quillora
