#pragma once

#include "core/Base/MainThread.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace quillora::app {

// The main-thread port over Qt's event loop: work posted from any thread runs on the thread
// of `context` (the application object) as a posted event, in order of posting. Closed before
// `context` goes (ScopedMainThread, ProgramMainThread): from then on work is dropped.
class QtMainThreadDispatcher final : public MainThreadDispatcher {
public:
    explicit QtMainThreadDispatcher(QObject* context);
    void post(std::function<void()> work) override;
    bool isMainThread() const override;
    void close() override;

private:
    // Guards the hand-over to `context_`, so that close() returns only once no post is still
    // queueing onto an object the main thread is about to destroy.
    std::mutex mutex_;
    bool closed_ = false;
    // Read by queued work when it is delivered: work queued before close() is dropped too.
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    // The context's child that runs the work, on the context's thread.
    QPointer<QObject> receiver_;
    // Compared, never dereferenced, so it may outlive the thread object.
    QThread* thread_;
};

} // namespace quillora::app
