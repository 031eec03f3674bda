// Why this cannot deadlock or lose a wake-up: mutex_ is held only while posting an event with
// QCoreApplication::postEvent (which takes Qt's own post-event lock and calls back into nothing
// of ours) and while close() sets the flag; nothing under it waits for another thread. No one
// waits for posted work, so work dropped after close() leaves no one waiting. close() runs on
// the main thread before the context object goes, so no worker can post to a destroyed
// object: a worker either finished posting before close() took the lock, or sees closed_.
// The event, and the work in it, belong to Qt's queue from then on and are destroyed on the
// main thread, after delivery or with the receiver.

#include "app/App/QtMainThreadDispatcher.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace quillora::app {
namespace {

const QEvent::Type postedWorkType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedWork final : public QEvent {
public:
    PostedWork(std::shared_ptr<std::atomic<bool>> ended, std::function<void()> work)
        : QEvent(postedWorkType), ended_(std::move(ended)), work_(std::move(work)) {}
    void run() {
        if (!ended_->load()) work_();
    }

private:
    std::shared_ptr<std::atomic<bool>> ended_;
    std::function<void()> work_;
};

// Lives on the context's thread, as its child, and runs the work that reaches it.
class Receiver final : public QObject {
public:
    explicit Receiver(QObject* parent) : QObject(parent) {}
    bool event(QEvent* event) override {
        if (event->type() != postedWorkType) return QObject::event(event);
        static_cast<PostedWork*>(event)->run();
        return true;
    }
};

} // namespace

QtMainThreadDispatcher::QtMainThreadDispatcher(QObject* context)
    : receiver_(context ? new Receiver(context) : nullptr),
      thread_(context ? context->thread() : nullptr) {}

void QtMainThreadDispatcher::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    QObject* target = receiver_.data();
    // After the loop has ended (or the application object is gone) nothing is run, and never
    // here on the posting thread.
    if (closed_ || !target) return;
    QCoreApplication::postEvent(target, new PostedWork(ended_, std::move(work)));
}

bool QtMainThreadDispatcher::isMainThread() const {
    return thread_ && QThread::currentThread() == thread_;
}

void QtMainThreadDispatcher::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ended_->store(true);
}

} // namespace quillora::app
