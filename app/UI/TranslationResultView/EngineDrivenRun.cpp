#include "app/UI/TranslationResultView/EngineDrivenRun.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <stop_token>

namespace quillora::app {
namespace {

// Stops the watchdog when its run is cancelled; lives as long as the watchdog's thread.
using CancelLink = std::stop_callback<std::function<void()>>;

} // namespace

EngineDrivenRun::EngineDrivenRun(TranslationViewModel* viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel) {
    if (viewModel) {
        connect(viewModel, &TranslationViewModel::taskIDChanged, this,
                &EngineDrivenRun::viewModelChanged);
        connect(viewModel, &TranslationViewModel::modeChanged, this,
                &EngineDrivenRun::viewModelChanged);
    }
    // The on-device translator needs no window here, so the session is at hand at once; it is
    // still handed over on the next turn of the loop, as a session arrives after its request.
    sessionProvider_ = [this](std::function<void(std::shared_ptr<SystemTranslator>)> deliver) {
        std::shared_ptr<SystemTranslator> translator =
            viewModel_ ? viewModel_->services().systemTranslator : nullptr;
        QMetaObject::invokeMethod(
            this, [deliver = std::move(deliver), translator] { deliver(translator); },
            Qt::QueuedConnection);
    };
}

EngineDrivenRun::~EngineDrivenRun() {
    cancelCurrent();
}

void EngineDrivenRun::start() {
    active_ = true;
    launch();
}

void EngineDrivenRun::stop() {
    active_ = false;
    cancelCurrent();
}

std::string EngineDrivenRun::runKey() const {
    if (!viewModel_) return {};
    return viewModel_->taskID() + (viewModel_->usesSystemTranslation() ? "|system" : "|engine");
}

void EngineDrivenRun::viewModelChanged() {
    if (!active_ || runKey() == taskKey_) return;
    // Cancelled now, so that nothing the old run already queued is published; started once
    // the view model has finished changing (select() sets the engine, then the mode).
    cancelCurrent();
    scheduleLaunch();
}

void EngineDrivenRun::scheduleLaunch() {
    if (launchQueued_) return;
    launchQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            launchQueued_ = false;
            launch();
        },
        Qt::QueuedConnection);
}

void EngineDrivenRun::launch() {
    if (!active_ || !viewModel_) return;
    if (task_ && !task_->isCancelled() && runKey() == taskKey_) return; // already running
    cancelCurrent();
    taskKey_ = runKey();
    task_ = std::make_shared<TranslationRunTask>(viewModel_->taskID());
    if (viewModel_->usesSystemTranslation())
        requestSession(task_);
    else
        viewModel_->runEngine(task_);
}

void EngineDrivenRun::requestSession(const TranslationRunTaskPtr& task) {
    TranslationViewModel* viewModel = viewModel_.data();
    const std::string text = viewModel->sourceText();
    if (unicode::isBlank(text)) return;
    const std::string id = task->taskID();

    auto watchdog = std::make_shared<std::stop_source>();
    auto link = std::make_shared<CancelLink>(
        task->token(), std::function<void()>([watchdog] { watchdog->request_stop(); }));
    Clock* clock = viewModel->services().clock;
    std::weak_ptr<int> alive = alive_;
    QPointer<TranslationViewModel> target = viewModel_;
    const bool watching = BackgroundThreads::start([watchdog, link, clock, alive, task, id, text,
                                                    target] {
        if (!clock->sleepFor(std::chrono::seconds(TranslationViewModel::sessionStartLimitSeconds),
                             watchdog->get_token()))
            return;
        MainThread::postWhileAlive(alive, [task, id, text, target] {
            if (target) target->failSystemTranslationIfStillWaiting(task, id, text);
        });
    });
    if (!watching) {
        // The session would need threads of its own; the run fails as one that never began.
        viewModel->failSystemTranslationIfStillWaiting(task, id, text,
                                                       BackgroundThreads::startFailureMessage);
        return;
    }

    sessionProvider_([task, watchdog, target](std::shared_ptr<SystemTranslator> session) {
        if (task->isCancelled() || !target) return;
        watchdog->request_stop(); // the session began: its own time limits apply now
        target->runSystemTranslation(task, std::move(session));
    });
}

void EngineDrivenRun::cancelCurrent() {
    if (task_) task_->cancel();
    taskKey_.clear();
}

} // namespace quillora::app
