#include "app/App/QtMainThreadDispatcher.hpp"

#include <QMetaObject>
#include <QThread>

namespace quillora::app {

QtMainThreadDispatcher::QtMainThreadDispatcher(QObject* context) : context_(context) {}

void QtMainThreadDispatcher::post(std::function<void()> work) {
    QObject* target = context_.data();
    // After the application object is gone there is no main loop left to run anything.
    if (!target) return;
    QMetaObject::invokeMethod(
        target, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool QtMainThreadDispatcher::isMainThread() const {
    QObject* target = context_.data();
    return target && QThread::currentThread() == target->thread();
}

} // namespace quillora::app
