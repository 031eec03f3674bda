#pragma once

// Why this cannot deadlock or lose work that matters:
// - The holder's mutex guards only the shared_ptr of the installed dispatcher; post() copies it
//   and calls the dispatcher outside that lock, so no callback runs under it.
// - ManualMainThread's mutex guards its queue and its closed flag; work is taken out of the
//   queue and run outside the lock, so work that posts again cannot deadlock. runUntil() waits
//   on the condition with the predicate "queue not empty", checked under the same mutex that
//   post() pushes under before notifying: a post between the check and the wait is never lost.
// - Closing a dispatcher is how a loop's end is told apart from "no loop at all". Once a
//   dispatcher is closed, posted work is dropped, never run on the posting thread: the objects
//   it would touch are being destroyed by the interface thread. A closed dispatcher stays
//   installed (ProgramMainThread), so work that background threads finish while the program
//   ends is dropped too. Nothing waits for posted work, so dropping it wakes no one late.
// - The holder is never destroyed, so the closed dispatcher outlives every thread that can post,
//   even one still running while the process's statics go.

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
    // The loop has ended: work queued and not yet run, and work posted from now on, is dropped.
    // When it returns, no post is still handing work over. Called on the main thread.
    virtual void close() {}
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
    void close() override;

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
    bool closed_ = false;
};

// Installs a dispatcher for the lifetime of this object; at its end closes it (unless it is
// the one that was installed before) and restores the previous one.
class ScopedMainThread {
public:
    explicit ScopedMainThread(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : previous_(MainThread::dispatcher()), installed_(dispatcher) {
        MainThread::setDispatcher(std::move(dispatcher));
    }
    ~ScopedMainThread() {
        if (installed_ && installed_ != previous_) installed_->close();
        MainThread::setDispatcher(previous_);
    }
    ScopedMainThread(const ScopedMainThread&) = delete;
    ScopedMainThread& operator=(const ScopedMainThread&) = delete;

private:
    std::shared_ptr<MainThreadDispatcher> previous_;
    std::shared_ptr<MainThreadDispatcher> installed_;
};

// The interface thread of a program's whole run. Build it right after the application object,
// before everything that can receive posted work, so that it outlives all of them. end() (or
// the destructor) closes the dispatcher once the loop has ended; it stays installed for the
// rest of the process, so work that threads finish while the program ends is dropped instead
// of running on their own thread.
class ProgramMainThread {
public:
    explicit ProgramMainThread(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {
        MainThread::setDispatcher(dispatcher_);
    }
    ~ProgramMainThread() { end(); }
    void end() { dispatcher_->close(); }
    ProgramMainThread(const ProgramMainThread&) = delete;
    ProgramMainThread& operator=(const ProgramMainThread&) = delete;

private:
    std::shared_ptr<MainThreadDispatcher> dispatcher_;
};

} // namespace quillora
