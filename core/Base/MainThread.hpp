#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillora {

// The port through which work reaches the interface thread. The application implements it
// with Qt's event loop; tests and headless modes use ManualMainThread.
class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    // Queues `work` to run on the main thread, later, in order of posting. Never runs it inline.
    virtual void post(std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
};

// The process's dispatcher. Until one is installed, post() runs the work on the calling
// thread, which is what a program without an event loop (a command-line mode) wants.
class MainThread {
public:
    static void setDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher);
    static std::shared_ptr<MainThreadDispatcher> dispatcher();
    static void post(std::function<void()> work);
    // post(), but the work is dropped on the main thread when `alive` has expired by then:
    // how work finished elsewhere reaches an object that may be gone. `alive` is the object's
    // own token (a shared_ptr it owns); the object itself is never touched here.
    static void postWhileAlive(std::weak_ptr<const void> alive, std::function<void()> work);
    static bool isCurrent();
};

// A main-thread queue that its owner drains by hand: the loop of tests and headless runs.
// The thread that constructs it is its main thread.
class ManualMainThread : public MainThreadDispatcher {
public:
    ManualMainThread();
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Runs everything queued, including what that work posts, until the queue is empty.
    // Returns the number of items run.
    std::size_t runPending();
    // Runs posted work as it arrives until `done()` is true or the timeout passes; true when
    // `done()` became true. For waiting on work that background threads post.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// Installs a dispatcher for the lifetime of this object and restores the previous one after.
class ScopedMainThread {
public:
    explicit ScopedMainThread(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : previous_(MainThread::dispatcher()) {
        MainThread::setDispatcher(std::move(dispatcher));
    }
    ~ScopedMainThread() { MainThread::setDispatcher(previous_); }
    ScopedMainThread(const ScopedMainThread&) = delete;
    ScopedMainThread& operator=(const ScopedMainThread&) = delete;

private:
    std::shared_ptr<MainThreadDispatcher> previous_;
};

} // namespace quillora
