#include "app/App/CloudConsentGate.hpp"

#include "app/UI/Components/MessageIcon.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora::app {

namespace {

// A question asked on the main thread waits in its own event loop; the answer (or a stop
// request) ends that loop.
struct MainThreadWaiter {
    QEventLoop loop;
    bool stopped = false;
};

// One question on screen, shared by everyone who asks while it is open. Outlives the gate when
// a waiter still holds it.
struct Question {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<bool> answer;
    int waiters = 0;
    // Main thread only.
    QPointer<QWidget> window;
    std::vector<std::shared_ptr<MainThreadWaiter>> mainThreadWaiters;
};

} // namespace

// The gate's state, held strongly by the gate and weakly by everything that may run after it:
// posted work, the presenter's answer, the engines' callbacks.
struct CloudConsentGate::Core : std::enable_shared_from_this<CloudConsentGate::Core> {
    Core(AppSettings s, Presenter p) : settings(s), presenter(std::move(p)) {}

    bool allowedWithoutAsking() const {
        return sessionAllowed.load() || !settings.confirmBeforeCloud();
    }

    bool requestConsent(const std::string& engineName, std::stop_token stop);
    bool waitOnWorker(const std::shared_ptr<Question>& q, std::stop_token stop);
    bool waitOnMainThread(const std::shared_ptr<Question>& q, std::stop_token stop);
    void present(const std::shared_ptr<Question>& q, const std::string& engineName);
    void answered(const std::shared_ptr<Question>& q, Decision decision);
    // Settles the question; with `onlyIfAbandoned`, only when nobody waits for it any more.
    void settle(const std::shared_ptr<Question>& q, bool allowed, bool onlyIfAbandoned = false);
    void shutDown();

    AppSettings settings;
    const Presenter presenter;
    std::atomic<bool> sessionAllowed{false};

    // Guards `pending` and `closed`; taken before a question's own mutex.
    std::mutex mutex;
    std::shared_ptr<Question> pending;
    bool closed = false;
};

bool CloudConsentGate::Core::requestConsent(const std::string& engineName, std::stop_token stop) {
    if (allowedWithoutAsking()) return true;
    // The network session refuses every request in privacy mode, and the engine reports that;
    // a question now would only ask about a request that cannot happen.
    if (PrivacyGuard::shared().isPrivacyMode()) return true;
    if (stop.stop_requested()) return false;
    if (!MainThread::dispatcher()) {
        Log::privacy().error("no interface thread to ask for cloud consent; refused %{public}s",
                             engineName);
        return false;
    }

    std::shared_ptr<Question> q;
    bool asksFirst = false;
    {
        std::lock_guard lock(mutex);
        if (closed) return false;
        // An answer given while this caller was on its way may already cover it.
        if (allowedWithoutAsking()) return true;
        if (!pending) {
            pending = std::make_shared<Question>();
            asksFirst = true;
        }
        q = pending;
        std::lock_guard questionLock(q->mutex);
        ++q->waiters;
    }

    const bool onMainThread = MainThread::isCurrent();
    if (asksFirst) {
        if (onMainThread) {
            present(q, engineName);
        } else {
            MainThread::post([weak = weak_from_this(), q, engineName] {
                if (auto self = weak.lock()) self->present(q, engineName);
            });
        }
    }
    return onMainThread ? waitOnMainThread(q, stop) : waitOnWorker(q, stop);
}

bool CloudConsentGate::Core::waitOnWorker(const std::shared_ptr<Question>& q,
                                          std::stop_token stop) {
    std::unique_lock lock(q->mutex);
    const bool hasAnswer = q->answered.wait(lock, stop, [&] { return q->answer.has_value(); });
    --q->waiters;
    if (hasAnswer) return *q->answer;
    if (q->waiters == 0) {
        lock.unlock();
        MainThread::post([weak = weak_from_this(), q] {
            if (auto self = weak.lock()) self->settle(q, false, /*onlyIfAbandoned=*/true);
        });
    }
    return false;
}

bool CloudConsentGate::Core::waitOnMainThread(const std::shared_ptr<Question>& q,
                                              std::stop_token stop) {
    auto waiter = std::make_shared<MainThreadWaiter>();
    q->mainThreadWaiters.push_back(waiter);
    {
        // Runs on whichever thread requests the stop; the loop is ended from the main thread.
        std::stop_callback onStop(stop, [waiter] {
            MainThread::post([waiter] {
                waiter->stopped = true;
                waiter->loop.quit();
            });
        });
        for (;;) {
            {
                std::lock_guard lock(q->mutex);
                if (q->answer) break;
            }
            if (waiter->stopped) break;
            waiter->loop.exec();
        }
    }
    auto& waiters = q->mainThreadWaiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());

    std::unique_lock lock(q->mutex);
    --q->waiters;
    if (q->answer) return *q->answer;
    const bool abandoned = q->waiters == 0;
    lock.unlock();
    if (abandoned) settle(q, false, /*onlyIfAbandoned=*/true);
    return false;
}

void CloudConsentGate::Core::present(const std::shared_ptr<Question>& q,
                                     const std::string& engineName) {
    {
        std::lock_guard lock(q->mutex);
        if (q->answer) return; // everyone gave up before the question reached the screen
    }
    Log::privacy().info("asking for consent to use the cloud engine %{public}s", engineName);
    const Presenter& show = presenter ? presenter : Presenter(&CloudConsentGate::systemDialog);
    QPointer<QWidget> window = show(engineName, [weak = weak_from_this(), q](Decision decision) {
        if (auto self = weak.lock()) self->answered(q, decision);
    });
    bool settled;
    {
        std::lock_guard lock(q->mutex);
        settled = q->answer.has_value();
    }
    // A presenter may answer before it returns; a window it left open then has nothing to ask.
    if (settled && window)
        window->close();
    else
        q->window = window;
}

void CloudConsentGate::Core::answered(const std::shared_ptr<Question>& q, Decision decision) {
    {
        std::lock_guard lock(q->mutex);
        if (q->answer) return; // withdrawn before the user chose
    }
    // The remembered answer is in place before anyone is released, so that no caller arriving
    // now opens a second question.
    switch (decision) {
    case Decision::alwaysAllow:
        settings.setConfirmBeforeCloud(false);
        break;
    case Decision::sessionAllow:
        sessionAllowed = true;
        break;
    case Decision::deny:
        break;
    }
    Log::privacy().info("cloud consent %{public}s",
                        decision == Decision::alwaysAllow    ? "allowed from now on"
                        : decision == Decision::sessionAllow ? "allowed for this session"
                                                             : "refused");
    settle(q, decision != Decision::deny);
}

void CloudConsentGate::Core::settle(const std::shared_ptr<Question>& q, bool allowed,
                                    bool onlyIfAbandoned) {
    {
        // Under both locks, so that nobody joins a question that is being withdrawn.
        std::lock_guard lock(mutex);
        std::lock_guard questionLock(q->mutex);
        if (q->answer) return;
        if (onlyIfAbandoned && q->waiters > 0) return;
        q->answer = allowed;
        if (pending == q) pending.reset();
    }
    q->answered.notify_all();
    for (const auto& waiter : q->mainThreadWaiters)
        waiter->loop.quit();
    // When the user's own choice settled it, the window is already on its way out.
    if (QPointer<QWidget> window = q->window) {
        q->window = nullptr;
        if (window->isVisible()) window->close();
    }
}

void CloudConsentGate::Core::shutDown() {
    std::shared_ptr<Question> open;
    {
        std::lock_guard lock(mutex);
        closed = true;
        open = pending;
    }
    if (open) settle(open, false);
}

CloudConsentGate::CloudConsentGate(AppSettings settings, Presenter presenter)
    : core_(std::make_shared<Core>(settings, std::move(presenter))) {}

CloudConsentGate::~CloudConsentGate() {
    core_->shutDown();
}

bool CloudConsentGate::requestConsent(const std::string& engineName, std::stop_token stop) {
    // The gate may be destroyed while this caller waits in a nested loop; its state may not.
    std::shared_ptr<Core> core = core_;
    return core->requestConsent(engineName, std::move(stop));
}

ConsentCallback CloudConsentGate::consentCallback() const {
    return
        [weak = std::weak_ptr<Core>(core_)](const std::string& engineName, std::stop_token stop) {
            auto core = weak.lock();
            return core && core->requestConsent(engineName, std::move(stop));
        };
}

bool CloudConsentGate::sessionAllowed() const {
    return core_->sessionAllowed.load();
}

int CloudConsentGate::waitingCount() const {
    std::lock_guard lock(core_->mutex);
    if (!core_->pending) return 0;
    std::lock_guard questionLock(core_->pending->mutex);
    return core_->pending->waiters;
}

QPointer<QWidget> CloudConsentGate::systemDialog(const std::string& engineName, Answer answer) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        answer(Decision::deny);
        return nullptr;
    }
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // Asked for another program (a bus call) or while the user works elsewhere: a window
    // manager that keeps a new window under the focused one would hide the question until the
    // caller gives up.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setWindowTitle(QStringLiteral("翎澜"));
    showSymbol(*box, icons::Symbol::cloud);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("即将使用云端引擎"));
    box->setInformativeText(
        QStringLiteral("本次翻译将把所选文本发送至「") + QString::fromStdString(engineName) +
        QStringLiteral("」的服务器。本地引擎全程离线；如需彻底禁用云端，可开启隐私模式。"));
    // An engine name is text, never markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);

    // One role for all three, so the button box keeps them in the order added on every desktop.
    QPushButton* always = box->addButton(QStringLiteral("允许，不再提醒"), QMessageBox::ActionRole);
    QPushButton* session =
        box->addButton(QStringLiteral("仅本次会话允许"), QMessageBox::ActionRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::ActionRole);
    // A stray Enter must not send text away, let alone switch the question off for good.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    QObject::connect(box, &QDialog::finished, box,
                     [box, always, session, answer = std::move(answer)](int) {
                         QAbstractButton* clicked = box->clickedButton();
                         answer(clicked == always    ? Decision::alwaysAllow
                                : clicked == session ? Decision::sessionAllow
                                                     : Decision::deny);
                         box->deleteLater();
                     });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace quillora::app
