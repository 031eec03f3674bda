#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/TranslationRunTask.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

namespace quillora::app {

// Starts the runs of one translation view model for the view that shows it: every view of a
// translation (the result card, each slot of the main window) owns one. While active it keeps
// one run per task identity: when the identity changes (engine switch, retry, new text, a
// fallback) or the view model moves between an engine and the on-device translator, the old
// run is cancelled at once, so nothing it still delivers is published, and the new one starts
// on the next turn of the event loop, after the view model has finished changing.
//
// An engine run is the view model's runEngine(). An on-device run first asks for a session
// (the translator) and arms a watchdog: when no session began within the limit, the run fails
// with a message instead of spinning for ever. A blank text starts nothing: the empty
// translator waits for typing.
//
// Interface thread only. The view model is borrowed; the driver does nothing once it is gone.
class EngineDrivenRun final : public QObject {
    Q_OBJECT
public:
    // Hands the on-device translator to `deliver`, now or later, or never. The default hands
    // over the view model's services translator on the next turn of the event loop.
    using SessionProvider =
        std::function<void(std::function<void(std::shared_ptr<SystemTranslator>)> deliver)>;

    explicit EngineDrivenRun(TranslationViewModel* viewModel, QObject* parent = nullptr);
    // Cancels the current run, as closing the view does.
    ~EngineDrivenRun() override;

    // The view appeared: runs the current task identity and follows its changes.
    void start();
    // The view went away: cancels the current run; start() runs again.
    void stop();
    bool isActive() const { return active_; }

    void setSessionProvider(SessionProvider provider) { sessionProvider_ = std::move(provider); }
    // The run in progress (possibly finished), or null.
    const TranslationRunTaskPtr& currentTask() const { return task_; }

private:
    // What a run is keyed by: the task identity and whether it runs on-device.
    std::string runKey() const;
    void viewModelChanged();
    void scheduleLaunch();
    void launch();
    void requestSession(const TranslationRunTaskPtr& task);
    void cancelCurrent();

    QPointer<TranslationViewModel> viewModel_;
    SessionProvider sessionProvider_;
    TranslationRunTaskPtr task_;
    std::string taskKey_;
    bool active_ = false;
    bool launchQueued_ = false;
    // Read on the interface thread by the watchdog's verdict: expired once the driver is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
