#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <type_traits>

namespace quillora::platform {

// Runs `work` on the interface thread and returns its result: directly when called there,
// else as a blocking queued call (the caller waits; the interface thread never does). With no
// application object the work does not run and a default value comes back. Never call it
// from a thread the interface thread is waiting for.
template <class F> auto onInterfaceThread(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    if (QThread::currentThread() == app->thread()) return work();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(
            app, [&] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

} // namespace quillora::platform
