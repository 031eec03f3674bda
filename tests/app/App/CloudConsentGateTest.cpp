/*
 * Asks a cloud consent gate for permission from worker threads and from the main thread, plays the
 * user on its dialog, and checks what is returned, stored and left on screen. A worker blocks in
 * the gate while the test turns the main event loop, which is what lets the dialog appear and take
 * clicks. When the main thread itself asks, a timer does the clicking from inside that wait. The
 * fixture shares one settings store, one count of presented questions and the process-wide privacy
 * mode, so tests set these before asking and wait for a dialog to vanish before asking again.
 */
#include "app/App/CloudConsentGate.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;
using app::CloudConsentGate;
using Decision = CloudConsentGate::Decision;

namespace {

// Buttons are found by comparing these texts exactly with the dialog's labels, so a changed label
// makes the lookup return null.
const QString alwaysAllow = QStringLiteral("允许，不再提醒");
const QString sessionAllow = QStringLiteral("仅本次会话允许");
const QString cancel = QStringLiteral("取消");

// Gives null both when no modal widget is open and when the active one is not a message box. It
// touches widgets, so it belongs on the main thread.
QMessageBox* openDialog() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// The result still belongs to the box and dies with it. Null means that no label matches exactly.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// Runs the main loop until `done` holds; false after `timeout`.
template <class Done> bool spinUntil(Done done, std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, and the condition is tested before it, so a condition that
    // already holds succeeds whatever the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Dialogs, timers and calls posted to the main thread move on only here. Handling is
        // limited to about 10 ms a turn so that the condition is looked at often, and the short
        // sleep keeps an idle wait from taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Polls without blocking, so the main loop can go on turning. The future must be valid: one that
// is default-constructed or already read with get() may not be passed.
template <class T> bool ready(const std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// Plays the user: as soon as the consent dialog is on screen, a timer on the main loop does
// `act` to it once. Works while the main thread itself waits for the answer.
class ScriptedUser {
public:
    explicit ScriptedUser(std::function<void(QMessageBox*)> act) : act_(std::move(act)) {
        // The handler captures this object, and the connection ends with the timer it owns. The
        // object has to be created on the main thread, before any call that blocks there, because
        // afterwards nothing could start the timer.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QMessageBox* box = openDialog()) {
                // Stopped before acting because the action may turn the event loop itself, as the
                // one that waits for a second caller does. A running timer would then find the
                // same dialog and act again.
                timer_.stop();
                act_(box);
                acted_ = true;
            }
        });
        timer_.start(5);
    }
    // A missing button fails the assertion, which leaves only this lambda: the timer is already
    // stopped, the dialog stays open, and acted() still becomes true.
    static std::function<void(QMessageBox*)> clicks(const QString& text) {
        return [text](QMessageBox* box) {
            QAbstractButton* b = button(box, text);
            ASSERT_TRUE(b) << text.toStdString();
            b->click();
        };
    }
    bool acted() const { return acted_; }

private:
    QTimer timer_;
    std::function<void(QMessageBox*)> act_;
    bool acted_ = false;
};

class CloudConsentGateTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        // The dispatcher needs the application object, which exists only after the base set-up,
        // hence the optional that is filled here and not in a constructor.
        mainThread_.emplace(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
        settings.setConfirmBeforeCloud(true);
    }
    void TearDown() override {
        // No dialog may outlive its test.
        if (app_) {
            EXPECT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 2s));
        }
        // Privacy mode is shared by the whole process, so a test that leaves it on would let later
        // tests through without a question.
        PrivacyGuard::shared().setPrivacyMode(false);
    }

    // A worker asks, as a translating thread does.
    std::future<bool> askFromWorker(CloudConsentGate& gate, std::string name = "DeepL",
                                    std::stop_token stop = {}) {
        // The name and the stop token are copied into the thread, but the gate is held by
        // reference and must outlive the call. Keep the returned future: one made by std::async
        // blocks in its destructor until the thread ends, and on the main thread that would stop
        // the loop the dialog needs.
        return std::async(std::launch::async,
                          [&gate, name, stop] { return gate.requestConsent(name, stop); });
    }
    // Asks from a worker and answers with `text`.
    bool askAndClick(CloudConsentGate& gate, const QString& text) {
        auto answer = askFromWorker(gate);
        ScriptedUser user(ScriptedUser::clicks(text));
        EXPECT_TRUE(spinUntil([&] { return ready(answer); }))
            << "no answer to " << text.toStdString();
        EXPECT_TRUE(user.acted());
        return answer.get();
    }
    // True when a question is asked without any dialog.
    bool allowedWithoutAsking(CloudConsentGate& gate) {
        auto answer = askFromWorker(gate);
        // Either outcome ends the wait. Waiting for the answer alone would run into the timeout
        // whenever a dialog opens.
        EXPECT_TRUE(spinUntil([&] { return ready(answer) || openDialog() != nullptr; }));
        if (QMessageBox* box = openDialog()) {
            // A dialog that does appear is cancelled, so that the worker ends and no question is
            // left behind. Cancelling changes no stored setting, so the probe does not affect
            // later requests.
            button(box, cancel)->click();
            EXPECT_TRUE(spinUntil([&] { return ready(answer); }));
            EXPECT_FALSE(answer.get());
            return false;
        }
        return answer.get();
    }
    // A presenter that counts its calls and shows the built-in dialog.
    CloudConsentGate::Presenter countingPresenter() {
        // Passing the question on to the built-in dialog lets a test count questions and still
        // click real buttons.
        return [this](const std::string& name, CloudConsentGate::Answer answer) {
            ++presented;
            return CloudConsentGate::systemDialog(name, std::move(answer));
        };
    }

    // Members are built in this order and destroyed in reverse: the settings are made from the
    // defaults, whose file lies in the temporary directory.
    std::optional<ScopedMainThread> mainThread_;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    std::atomic<int> presented{0};
};

} // namespace

TEST_F(CloudConsentGateTest, allowsWithoutADialogWhenConfirmationIsOffOrPrivacyModeIsOn) {
    struct Case {
        bool confirm;
        bool privacy;
    };
    // Three of the four combinations are tried. The fourth, confirmation on with privacy mode off,
    // is the one that asks, and the other tests cover it.
    for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, true}}) {
        settings.setConfirmBeforeCloud(c.confirm);
        PrivacyGuard::shared().setPrivacyMode(c.privacy);
        CloudConsentGate gate(settings, countingPresenter());
        EXPECT_TRUE(gate.requestConsent("DeepL")) << c.confirm << c.privacy; // main thread
        EXPECT_TRUE(allowedWithoutAsking(gate));
        EXPECT_EQ(presented.load(), 0);
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(CloudConsentGateTest, theDialogNamesTheEngineAndOffersTheThreeChoicesInOrder) {
    CloudConsentGate gate(settings);
    auto answer = askFromWorker(gate, "DeepL");
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    QMessageBox* box = openDialog();
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->text(), QStringLiteral("即将使用云端引擎"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("本次翻译将把所选文本发送至「DeepL」的服务器。本地引擎全程离线；如需彻"
                             "底禁用云端，可开启隐私模式。"));
    QAbstractButton* first = button(box, alwaysAllow);
    QAbstractButton* second = button(box, sessionAllow);
    QAbstractButton* third = button(box, cancel);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(box->buttons().size(), 3);
    // Positions are compared on screen because a message box lays out its buttons by role and
    // style, so the order of its button list proves nothing about what the user sees.
    EXPECT_LT(first->mapToGlobal(QPoint(0, 0)).x(), second->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_LT(second->mapToGlobal(QPoint(0, 0)).x(), third->mapToGlobal(QPoint(0, 0)).x());
    // Enter refuses; only a deliberate click sends the text away.
    EXPECT_EQ(box->defaultButton(), third);
    // The program's own cloud symbol, never the style's stock information bitmap.
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_FALSE(box->iconPixmap().isNull());
    test::saveCapture(*box, QStringLiteral("cloud-consent-question.png"));
    EXPECT_FALSE(ready(answer)); // the worker waits; the main loop runs on

    third->click();
    ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
    EXPECT_FALSE(answer.get());
}

TEST_F(CloudConsentGateTest, eachWayOfAnsweringAllowsOrRefusesAndIsRememberedAsItSays) {
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> act;
        bool allowed;
        bool confirmAfter; // the stored setting
        bool sessionAfter; // allowed for the rest of the process
        bool asksNextTime;
    };
    // "always" and "session" both silence the next question, but by different means: the first
    // turns the stored setting off and leaves the session flag false, the second leaves the
    // setting on and sets the flag. The three refusals change neither, so the next request asks
    // again.
    const std::vector<Case> cases = {
        {"always", ScriptedUser::clicks(alwaysAllow), true, false, false, false},
        {"session", ScriptedUser::clicks(sessionAllow), true, true, true, false},
        {"cancel", ScriptedUser::clicks(cancel), false, true, false, true},
        {"escape", [](QMessageBox* box) { box->reject(); }, false, true, false, true},
        {"window closed", [](QMessageBox* box) { box->close(); }, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The "always" case turns this off, and without the reset the cases after it would never
        // see a dialog. The new gate likewise starts without the session permission of the case
        // before.
        settings.setConfirmBeforeCloud(true);
        CloudConsentGate gate(settings);
        auto answer = askFromWorker(gate, "Claude");
        ScriptedUser user(c.act);
        ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
        EXPECT_EQ(answer.get(), c.allowed);
        // A second settings object over the same defaults reads what was stored, not what the
        // gate's own object might merely hold.
        EXPECT_EQ(AppSettings(defaults).confirmBeforeCloud(), c.confirmAfter);
        EXPECT_EQ(gate.sessionAllowed(), c.sessionAfter);
        // The answer can arrive before the dialog is gone. Without this wait the next check could
        // take the old dialog for a new question.
        ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }));
        // One answer covers every service, not only the one that asked.
        EXPECT_EQ(allowedWithoutAsking(gate), !c.asksNextTime);
    }
}

TEST_F(CloudConsentGateTest, aRefusalSendsNothingToTheServerAndAnAllowedRequestGoesThrough) {
    test::LoopbackServer server;
    server.on("POST", "/v2/translate",
              test::Reply::json(
                  200, R"({"translations":[{"detected_source_language":"EN","text":"你好"}]})"));
    CloudConsentGate gate(settings);
    app::EngineManager manager(std::make_shared<InMemorySecretStore>(), defaults,
                               gate.consentCallback());
    manager.setAPIKey(std::string("deepl-key:fx"), "cloud.deepl");
    // Sends the engine's requests to the local server, whose request count then shows whether any
    // text left the program.
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    EnginePtr engine = manager.makeCloudEngine(*CloudEngineCatalog::descriptor("cloud.deepl"));
    auto translate = [&] {
        return std::async(std::launch::async, [engine] {
            try {
                // The translation and the engine's error both come back as a string, so one future
                // serves both outcomes. Any other exception is rethrown by get().
                return engine->translate({"Hello", "en", "zh-Hans", std::nullopt}).text;
            } catch (const CloudEngineError& e) {
                return "error: " + e.message();
            }
        });
    };

    auto refused = translate();
    {
        ScriptedUser user(ScriptedUser::clicks(cancel));
        ASSERT_TRUE(spinUntil([&] { return ready(refused); }));
    }
    EXPECT_EQ(refused.get(), "error: " + CloudEngineError::consentDenied().message());
    // Zero requests shows that consent is settled before anything is sent, not merely that the
    // result is thrown away.
    EXPECT_EQ(server.requestCount(), 0u);

    // The same engine asks again because the cancel was not remembered.
    auto allowed = translate();
    {
        ScriptedUser user(ScriptedUser::clicks(sessionAllow));
        ASSERT_TRUE(spinUntil([&] { return ready(allowed); }));
    }
    EXPECT_EQ(allowed.get(), "你好");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(CloudConsentGateTest, callersThatAskWhileTheDialogIsOpenShareItsAnswer) {
    // Cancel leaves the stored setting on and the session permission ends with its gate, so the
    // second round asks afresh.
    for (const QString& choice : {cancel, sessionAllow}) {
        CloudConsentGate gate(settings, countingPresenter());
        presented = 0;
        std::vector<std::future<bool>> answers;
        for (const char* name : {"DeepL", "OpenAI", "百度翻译"})
            answers.push_back(askFromWorker(gate, name));
        // All three must be waiting before the click. After a cancel, a caller that came late
        // would open a second question and the count would be 2 instead of 1.
        ASSERT_TRUE(spinUntil([&] { return gate.waitingCount() == 3 && openDialog() != nullptr; }));
        button(openDialog(), choice)->click();
        for (auto& answer : answers) {
            ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
            EXPECT_EQ(answer.get(), choice == sessionAllow);
        }
        EXPECT_EQ(presented.load(), 1);
        EXPECT_EQ(gate.waitingCount(), 0);
    }
}

TEST_F(CloudConsentGateTest, aStopRequestClosesTheDialogAndRefuses) {
    CloudConsentGate gate(settings);
    std::stop_source stop;
    auto answer = askFromWorker(gate, "DeepL", stop.get_token());
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    // A QPointer turns null when the dialog is deleted, whereas a plain pointer would dangle and
    // could not be tested.
    QPointer<QMessageBox> box = openDialog();

    stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(spinUntil([&] { return box.isNull(); })) << "the dialog stayed open";
    EXPECT_TRUE(AppSettings(defaults).confirmBeforeCloud());
    // Giving up is not an answer: the next request asks again.
    EXPECT_FALSE(allowedWithoutAsking(gate));

    std::stop_source already;
    // With a token stopped beforehand, the call returns on the main thread with no one there to
    // click.
    already.request_stop();
    EXPECT_FALSE(gate.requestConsent("DeepL", already.get_token()));
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(CloudConsentGateTest, theDialogStaysOpenWhileAnotherCallerStillWaits) {
    CloudConsentGate gate(settings);
    std::stop_source stop;
    auto leaving = askFromWorker(gate, "DeepL", stop.get_token());
    auto staying = askFromWorker(gate, "Gemini");
    // Both callers have to be counted first, or the stop could arrive while only one waits and
    // close the dialog for a good reason.
    ASSERT_TRUE(spinUntil([&] { return gate.waitingCount() == 2 && openDialog() != nullptr; }));
    QPointer<QMessageBox> box = openDialog();

    stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return ready(leaving); }));
    EXPECT_FALSE(leaving.get());
    // The count falls from 2 to 1, not to 0, and so the question stays open for the caller that
    // remains.
    ASSERT_TRUE(spinUntil([&] { return gate.waitingCount() == 1; }));
    QCoreApplication::processEvents(); // whatever the leaver posted has run
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());

    button(box, sessionAllow)->click();
    ASSERT_TRUE(spinUntil([&] { return ready(staying); }));
    EXPECT_TRUE(staying.get());
}

TEST_F(CloudConsentGateTest, askedOnTheMainThreadTheDialogRunsModallyThere) {
    {
        CloudConsentGate gate(settings);
        // Created before the request, which holds the main thread until the answer is there. The
        // timer fires inside that wait.
        ScriptedUser user(ScriptedUser::clicks(alwaysAllow));
        EXPECT_TRUE(gate.requestConsent("Claude"));
        EXPECT_TRUE(user.acted());
        EXPECT_FALSE(AppSettings(defaults).confirmBeforeCloud());
    }
    // The block above answered "always", which turned the setting off.
    settings.setConfirmBeforeCloud(true);
    {
        // A worker that asks meanwhile joins the main thread's question.
        CloudConsentGate gate(settings, countingPresenter());
        presented = 0;
        std::future<bool> worker;
        ScriptedUser user([&](QMessageBox* box) {
            // This runs in a timer call inside the main thread's own wait, and the spin below
            // turns the loop one level deeper. The click comes only once both are counted, the
            // main thread and the worker.
            worker = askFromWorker(gate, "OpenAI");
            ASSERT_TRUE(spinUntil([&] { return gate.waitingCount() == 2; }));
            button(box, cancel)->click();
        });
        EXPECT_FALSE(gate.requestConsent("Claude"));
        // If the action never ran, the future is still empty and get() on it would be invalid.
        ASSERT_TRUE(worker.valid());
        EXPECT_FALSE(worker.get());
        EXPECT_EQ(presented.load(), 1);
    }
    {
        // Stopped from another thread while the main thread waits: refused, dialog closed.
        CloudConsentGate gate(settings);
        // Declared before the thread that uses it: the jthread joins in its destructor, which runs
        // first, so the stop source is still alive then.
        std::stop_source stop;
        QPointer<QMessageBox> shown;
        std::jthread stopper;
        ScriptedUser user([&](QMessageBox* box) {
            shown = box;
            stopper = std::jthread([&stop] { stop.request_stop(); });
        });
        EXPECT_FALSE(gate.requestConsent("Claude", stop.get_token()));
        EXPECT_TRUE(user.acted());
        EXPECT_TRUE(spinUntil([&] { return shown.isNull(); }));
    }
}

TEST_F(CloudConsentGateTest, destroyingTheGateRefusesTheOpenQuestionAndEveryLaterOne) {
    auto gate = std::make_unique<CloudConsentGate>(settings);
    // The callback is kept beyond the gate's life, as an engine may keep it, and is called again
    // below once the gate is gone.
    ConsentCallback consent = gate->consentCallback();
    auto answer = std::async(std::launch::async, [&consent] { return consent("DeepL", {}); });
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    QPointer<QMessageBox> box = openDialog();

    // Destroyed while the worker is still blocked in its question. The worker must be released
    // with a refusal, and the dialog has to go too.
    gate.reset();
    ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(spinUntil([&] { return box.isNull(); }));
    EXPECT_FALSE(consent("DeepL", {}));
    EXPECT_TRUE(AppSettings(defaults).confirmBeforeCloud());
}

TEST_F(CloudConsentGateTest, withoutTheMainThreadDispatcherNothingIsAskedAndNothingAllowed) {
    // Replaces the fixture's dispatcher until the end of the test. Confirmation is still on, so
    // the refusal does not come from a setting.
    ScopedMainThread none(nullptr);
    CloudConsentGate gate(settings, countingPresenter());
    // Waits without turning the event loop, so the gate has to refuse on the worker's own thread.
    // If it needed the main thread, this would hang.
    EXPECT_FALSE(askFromWorker(gate).get());
    EXPECT_EQ(presented.load(), 0);
}
