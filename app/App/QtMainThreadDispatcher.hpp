#pragma once

#include "core/Base/MainThread.hpp"

#include <QObject>
#include <QPointer>

namespace quillora::app {

// The main-thread port over Qt's event loop: work posted from any thread runs on the thread
// of `context` (the application object) as a queued call, in order of posting.
class QtMainThreadDispatcher final : public MainThreadDispatcher {
public:
    explicit QtMainThreadDispatcher(QObject* context);
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

private:
    QPointer<QObject> context_;
};

} // namespace quillora::app
