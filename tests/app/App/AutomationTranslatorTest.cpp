// Headless translations for desktop automation: the engine resolution, the shared cache and
// the history as the interactive views have them, the on-device translator (real Apertium),
// a cloud engine served on 127.0.0.1, and the translate-text method called over the session
// bus from another connection.

#include "app/App/AppContainer.hpp"

#include "app/App/AutomationTranslator.hpp"
#include "app/App/DBusCommands.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/App/TranslateTextChoices.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/InputLimits.hpp"
#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;
using app::AppContainer;
using app::AutomationTranslator;
using app::DBusCommands;
using app::SingleInstance;
using test::chatAnswer;
using test::pumpUntil;
using test::Reply;

namespace {

constexpr const char* cloudID = "cloud.openai";
// SetUp points the cloud engine at server.url("/v1"), so a chat request reaches the loopback
// server under this path; the prefix here and the one in SetUp have to stay the same.
constexpr const char* chatPath = "/v1/chat/completions";

// The real on-device translator, counting the translations asked of it.
class CountingTranslator final : public SystemTranslator {
public:
    SystemLanguageAvailability availability(const std::string& source,
                                            const std::string& target) const override {
        return real->availability(source, target);
    }
    std::vector<SystemLanguageDirection> installedDirections() const override {
        return real->installedDirections();
    }
    std::vector<SystemLanguageDirection> supportedDirections() const override {
        return real->supportedDirections();
    }
    void prepare(const std::string& source, const std::string& target,
                 std::stop_token stop) override {
        real->prepare(source, target, stop);
    }
    // Counts the call, then either passes it to Apertium or, with `hang` set, blocks until the
    // caller asks for a stop and leaves by exception. Tests use the counters to tell an answer
    // from the cache, or a call refused early, from one that reached the translator.
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, std::stop_token stop) override {
        // Counted before anything can block or throw, so a refused, stopped or stuck translation
        // counts as well as a finished one.
        ++translations;
        if (hang) {
            // A translator that stopped answering: only the caller's stop ends the call.
            ++hanging;
            // The mutex and the condition variable are local and nobody notifies them. The
            // predicate is constantly false, so the wait returns only when `stop` is requested;
            // with a token that has no stop source behind it this would block for good.
            std::mutex m;
            std::condition_variable_any woken;
            std::unique_lock lock(m);
            woken.wait(lock, stop, [] { return false; });
            // Raised before the exception leaves, so a test can see that the stop arrived here and
            // not just that the caller got its answer.
            ++stopped;
            throw CancellationError{};
        }
        return real->translate(text, source, target, stop);
    }

    // Public, so that a test can ask the real translator what this machine offers and work out
    // which refusal to expect.
    std::shared_ptr<platform::ApertiumTranslator> real =
        std::make_shared<platform::ApertiumTranslator>();
    // Atomic, like the members below, because translations run on background threads while the
    // test reads and writes these from the interface thread.
    std::atomic<int> translations{0};
    // Set it before starting the call that is to get stuck; it is read once for a call, so
    // clearing it later does not free a call already waiting.
    std::atomic<bool> hang{false};
    // Calls that have entered the endless wait so far. It is not lowered when a call leaves, so it
    // is a running total, not the number waiting now.
    std::atomic<int> hanging{0};
    // Calls that left the wait because of a stop, also a running total: a test that stops two
    // calls one after the other waits for 1 and then for 2.
    std::atomic<int> stopped{0};
};

// Tells whether the stored exception is an E or derived from it, by rethrowing it and seeing which
// handler takes it. A null pointer and an exception of another type both give false.
template <class E> bool holds(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// What one completion call delivered: the output on success, the error on failure. With neither
// set it stands for a call that gave no answer in time, and message() is then empty.
struct Outcome {
    std::optional<AutomationTranslator::Output> output;
    std::exception_ptr error;
    std::string message() const { return error ? AutomationTranslator::messageFor(error) : ""; }
};

// Runs AutomationTranslator against a real AppContainer whose settings live in a temporary
// directory, whose secrets stay in memory and whose cloud engine talks to a loopback server. Tests
// call it directly through translate() and translateStoppable(), or over the session bus after
// claimBusName(). Calls finish on the interface thread, so a test has to keep pumping events while
// it waits.
class AutomationTranslatorTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // The base class may have skipped the test, and a skip does not end this function by
        // itself. GoogleTest still calls TearDown after a skip, where the resets then act on empty
        // pointers.
        if (IsSkipped()) return;
        // Removed before the container is built, so that no file is deleted under a live
        // container.
        std::filesystem::remove_all(Paths::applicationSupportDir());
        // A text translated by an earlier test (or repeat) must reach its engine again.
        TranslationCache::shared().removeAll();
        // Installed before the container and taken down after it, so the container has a
        // main-thread dispatcher for its whole life.
        dispatcher = std::make_unique<ScopedMainThread>(
            std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
        AppContainer::Dependencies d;
        // A plain pointer to the fixture's member, which has to outlive the container; `defaults`
        // is declared before it and TearDown destroys the container first.
        d.defaults = &defaults;
        d.secrets = std::make_shared<InMemorySecretStore>();
        d.systemTranslator = translator;
        container = std::make_unique<AppContainer>(d);
        // The shared pointer does not own the container, so TearDown clears it before the
        // container is destroyed.
        AppContainer::setShared(container.get());
        AppSettings& settings = container->settings();
        // The starting point lets a cloud request go out without a question. Tests about consent
        // or privacy mode switch the barrier on themselves.
        settings.setPrivacyMode(false);
        settings.setConfirmBeforeCloud(false);
        // A call that passes no target or engine takes these settings: English to Spanish with
        // local.fast.
        settings.setSourceLanguage("en");
        settings.setTargetLanguage("es");
        settings.setDefaultEngineID("local.fast");
        // Enabled, given a key and sent to the loopback server, the cloud engine can be used
        // without a request leaving the machine.
        container->engineManager().setEnabled(cloudID, true);
        container->engineManager().setAPIKey(std::string("sk-automation-test"), cloudID);
        container->engineManager().setBaseURLOverride(server.url("/v1"), cloudID);
    }
    // The order matters. The bus service goes first, because its handler uses the container; then
    // the background threads run out, as they may still work with it. Only then are the shared
    // pointer, the container and finally the dispatcher taken away.
    void TearDown() override {
        instance.reset();
        pumpUntil([] { return BackgroundThreads::running() == 0; });
        AppContainer::setShared(nullptr);
        container.reset();
        dispatcher.reset();
        // The guard is shared by the whole process, and one of the translation cases turns privacy
        // mode on; without this it would block the cloud engine in later tests.
        PrivacyGuard::shared().setPrivacyMode(false);
    }

    // Starts a translation and pumps events until its completion has run, which makes the
    // asynchronous call read like a plain one. It returns the output or the error, or an empty
    // Outcome after a failed expectation when 20 seconds pass without an answer.
    Outcome translate(const std::string& text, std::optional<std::string> target,
                      std::optional<std::string> engine) {
        // Held by a shared pointer that the completion copies, so an answer arriving after the
        // wait has given up still writes to live memory.
        auto outcome = std::make_shared<std::optional<Outcome>>();
        AutomationTranslator::translate(
            *container, text, target, engine,
            [outcome](std::optional<AutomationTranslator::Output> output,
                      std::exception_ptr error) {
                *outcome = Outcome{std::move(output), error};
            });
        // The answer never comes inline: the caller's code after the call runs first.
        EXPECT_FALSE(outcome->has_value());
        EXPECT_TRUE(pumpUntil([&] { return outcome->has_value(); }, 20s))
            << "no answer for " << text;
        return outcome->value_or(Outcome{});
    }
    // Starts a call its caller can stop; its answer lands in `outcome`.
    void translateStoppable(const std::string& text, const std::string& target,
                            const std::string& engine, std::stop_token stop,
                            std::optional<Outcome>& outcome) {
        // The completion writes through a reference, so the caller's `outcome` has to live until
        // the call has ended. Unlike translate(), this returns at once, leaving the test free to
        // request the stop while the call is under way.
        AutomationTranslator::translate(
            *container, text, target, engine,
            [&outcome](std::optional<AutomationTranslator::Output> output,
                       std::exception_ptr error) {
                outcome = Outcome{std::move(output), error};
            },
            std::move(stop));
    }

    // At most 100 rows, far above the one or two a test creates, so the size can be compared with
    // an exact count.
    std::vector<HistoryRecord> history() { return container->historyStore()->recent(100); }

    // Asks the interactive view model for the engine's display name instead of spelling it out, so
    // the tests check that automation and the windows use the same label.
    std::string cloudLabel() {
        return container->viewModels().mode(cloudID).engine()->displayName();
    }

    // Owns the program's bus name in this process, with the translator behind its method.
    void claimBusName() {
        // Claiming has to yield the first role: if another process on this session bus already
        // owned the name, the calls below would go there and not to this container.
        instance = std::make_unique<SingleInstance>(nullptr);
        ASSERT_EQ(instance->claim({}), SingleInstance::Role::first);
        DBusCommands::Handlers handlers;
        handlers.onTranslateText =
            [this](const std::string& text, const std::optional<std::string>& target,
                   const std::optional<std::string>& engine, AutomationTranslator::Completion done,
                   std::stop_token stop) {
                // Both the completion and the stop token are passed on. Through the token the bus
                // side can end a translation when its caller leaves or its time limit is reached.
                AutomationTranslator::translate(*container, text, target, engine, std::move(done),
                                                stop);
            };
        instance->commands().setHandlers(handlers);
    }

    // Calls TranslateText from a connection of its own, as a desktop automation tool would.
    QDBusPendingCall callTranslateText(const QString& text, const QString& target,
                                       const QString& engine) {
        // Qt returns the open connection when the name "automation" is already in use, so repeated
        // calls share one. After disconnectFromBus with that name the next call opens a new one,
        // which the service sees as another caller.
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("automation"));
        EXPECT_TRUE(caller.isConnected());
        QDBusMessage call = QDBusMessage::createMethodCall(
            SingleInstance::serviceName, SingleInstance::objectPath, DBusCommands::interfaceName,
            QStringLiteral("TranslateText"));
        call << text << target << engine;
        // It has to be asynchronous: the service answers from this same thread, so a blocking call
        // would keep it from ever replying. The caller's own time-out is 20 seconds.
        return caller.asyncCall(call, 20000);
    }

public:
    // Declared before `defaults`, whose initialiser builds its file path from it; members are
    // initialised in declaration order.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::LoopbackServer server;
    std::shared_ptr<CountingTranslator> translator = std::make_shared<CountingTranslator>();
    // The last three members are destroyed in reverse order, service, container, dispatcher, which
    // is the order TearDown resets them in.
    std::unique_ptr<ScopedMainThread> dispatcher;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<SingleInstance> instance;
};

// One row of the table behind the first test. Rows are filled by position, so a new field belongs
// at the end with a default, or each row has to change.
struct TranslationCase {
    const char* name;
    std::string text;
    // Without a target or an engine the call falls back on the settings.
    std::optional<std::string> target;
    std::optional<std::string> engine;
    // The settings and the server before the call.
    std::function<void(AutomationTranslatorTest&)> before;
    // Absent: the call fails with `message`.
    std::optional<std::string> label;
    // Compared with the whole message of the failure, except in rows where `translatorRefuses` is
    // set, which leave it empty.
    std::string message;
    // Checked against both the output and the history row; false for the cloud engine's answer.
    bool isLocal = true;
    // Whether the Apertium translator was asked.
    bool reachesTranslator = false;
    // The translation, when a case can know it exactly.
    std::optional<std::string> translation = std::nullopt;
    // The failure is the on-device translator's own refusal (its message depends on which
    // packages the machine offers).
    bool translatorRefuses = false;
};

// For rows that need nothing beyond the state the test sets before each case.
auto nothing = [](AutomationTranslatorTest&) {};

// The rows cover refusal before any engine, the on-device translator, local script conversion and
// the cloud engine with good, blank, oversized and failing replies. A label of "cloud" is a marker
// the test replaces with the engine's display name, since this function has no container to ask.
std::vector<TranslationCase> translationCases() {
    return {
        {"blankText", " \n\t \n", std::nullopt, std::string("local.fast"), nothing, std::nullopt,
         "没有可翻译的文本"},
        {"localModelNotReadyTakesTheOnDeviceTranslator", "Hello world", std::string("es"),
         std::string("local.llm"), nothing, AutomationTranslator::systemTranslatorLabel(), "", true,
         true},
        {"simplifiedToTraditionalIsConvertedLocally", "简体中文的软件", std::string("zh-Hant"),
         std::string("local.fast"),
         [](AutomationTranslatorTest& t) { t.container->settings().setSourceLanguage("auto"); },
         AutomationTranslator::scriptConversionLabel(), "", true, false,
         std::string("簡體中文的軟件")},
        {"missingLanguagePairFailsWithTheTranslatorsMessage", "Hello world", std::string("ja"),
         std::string("local.fast"), nothing, std::nullopt, "", true, false, std::nullopt, true},
        {"cloudEngineAnswer", "Good morning", std::string("zh-Hans"), std::string(cloudID),
         [](AutomationTranslatorTest& t) { t.server.on("POST", chatPath, chatAnswer("早上好")); },
         std::string("cloud"), "", false, false, std::string("早上好")},
        {"blankEngineAnswerIsAFailure", "Good morning", std::string("zh-Hans"),
         std::string(cloudID),
         [](AutomationTranslatorTest& t) { t.server.on("POST", chatPath, chatAnswer(" \n ")); },
         std::nullopt, "没有结果"},
        {"privacyModeStopsTheCloudEngineBeforeItSends", "Good morning", std::string("zh-Hans"),
         std::string(cloudID),
         [](AutomationTranslatorTest& t) {
             // The server is ready to answer, so a request that slipped past privacy mode would
             // succeed and be noticed, both as an output and in the request count.
             t.server.on("POST", chatPath, chatAnswer("早上好"));
             // Takes effect after the test's own reset to false, because `before` runs last; the
             // reset at the next case undoes it.
             PrivacyGuard::shared().setPrivacyMode(true);
         },
         std::nullopt, "隐私模式已拦截"},
        {"anAnswerPastTheSizeCapSaysSoNotThatTheNetworkIsDown", "Good morning",
         std::string("zh-Hans"), std::string(cloudID),
         [](AutomationTranslatorTest& t) {
             // One byte past the cap, the smallest body that has to be refused. The expected
             // message speaks of the length, not of a lost connection.
             t.server.on(
                 "POST", chatPath,
                 Reply::repeated(NetworkService::defaultMaxBodyBytes + 1, ' ', "application/json"));
         },
         std::nullopt, "回复过长，已停止接收"},
        {"engineErrorIsItsShortMessage", "Good morning", std::string("zh-Hans"),
         std::string(cloudID),
         [](AutomationTranslatorTest& t) {
             // The expected message carries the status 500 but not the server's own text "boom".
             t.server.on("POST", chatPath, Reply::json(500, R"({"error":{"message":"boom"}})"));
         },
         std::nullopt, "请求失败（500）"},
    };
}

} // namespace

// Runs the table on one container. Each case first puts the shared state back, then checks the
// answer together with what it leaves behind: a success has one history row and one cache entry, a
// failure has neither.
TEST_F(AutomationTranslatorTest, translatesThroughTheResolvedEngineAndRecordsOnlySuccesses) {
    for (const TranslationCase& c : translationCases()) {
        SCOPED_TRACE(c.name);
        // Needed between cases: several use the same text, and an entry or a row left over would
        // make a later case pass or fail for the wrong reason.
        TranslationCache::shared().removeAll();
        container->historyStore()->clearAll();
        // Put back because the script conversion case sets it to "auto".
        container->settings().setSourceLanguage("en");
        translator->translations = 0;
        PrivacyGuard::shared().setPrivacyMode(false);
        // The server counts over its whole life, so a case compares with the count at its own
        // start.
        const std::size_t requestsBefore = server.requestCount();
        const std::size_t eventsBefore = TranslationMetrics::shared().recentEvents().size();
        c.before(*this);
        // Read after `before` has run, since it may have changed the source language; the cache
        // key and the history row are expected to hold the value in force during the call.
        const std::string source = container->settings().sourceLanguage();
        const std::string target = c.target.value_or(container->settings().targetLanguage());

        const Outcome outcome = translate(c.text, c.target, c.engine);
        EXPECT_EQ(translator->translations > 0, c.reachesTranslator);
        // A caller without a window is not the user translating: no figure counts it.
        EXPECT_EQ(TranslationMetrics::shared().recentEvents().size(), eventsBefore);
        const std::string trimmed = unicode::trimmed(c.text);
        // In this table the local.llm row is carried out by the on-device translator, so its entry
        // is looked for under local.fast. For example, "Hello world" from en to es asked of
        // local.llm is stored with the engine local.fast.
        const bool systemMode = c.engine != std::string(cloudID);
        // Has to match the key the translation used in every part, including the context version;
        // the text is the trimmed one.
        const TranslationCache::Key key(trimmed, source, target,
                                        systemMode ? "local.fast" : *c.engine,
                                        PromptContext::shared().version());
        if (!c.label) {
            ASSERT_FALSE(outcome.output.has_value()) << outcome.output->text;
            if (c.translatorRefuses) {
                // The on-device translator's own refusal, unchanged, naming what to do.
                EXPECT_TRUE(holds<HeadlessSystemTranslation::Failure>(outcome.error));
                // Which refusal applies depends on the machine: if the pair could be installed,
                // the message names the package; otherwise it says that the direction is not
                // supported.
                const auto availability = translator->real->availability("en", "ja");
                EXPECT_EQ(
                    outcome.message(),
                    availability.status == SystemLanguageAvailability::Status::supported
                        ? SystemTranslationError::packNotInstalledMessage(availability.package)
                        : SystemTranslationError::unsupportedDirectionMessage());
            } else {
                EXPECT_EQ(outcome.message(), c.message);
            }
            EXPECT_TRUE(history().empty());
            EXPECT_FALSE(TranslationCache::shared().entry(key).has_value());
            // Nothing left the machine.
            if (c.message == "隐私模式已拦截") {
                // The refusal alone would not show this, as a request could have been sent before
                // the check; an unchanged count does.
                EXPECT_EQ(server.requestCount(), requestsBefore);
            }
            continue;
        }
        ASSERT_TRUE(outcome.output.has_value()) << outcome.message();
        const std::string label = *c.label == "cloud" ? cloudLabel() : *c.label;
        EXPECT_EQ(outcome.output->engineLabel, label);
        EXPECT_EQ(outcome.output->isLocal, c.isLocal);
        EXPECT_FALSE(unicode::isBlank(outcome.output->text));
        // Apertium's wording may differ with the installed language data, so its rows are only
        // checked for not being blank.
        if (c.translation) {
            EXPECT_EQ(outcome.output->text, *c.translation);
        }

        // Stored under the identifier of what actually ran, for the interactive views too.
        auto entry = TranslationCache::shared().entry(key);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->text, outcome.output->text);
        EXPECT_EQ(entry->engineLabel, label);

        auto rows = history();
        // The history was cleared for this case, so the one row has to come from this call.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].sourceText, trimmed);
        EXPECT_EQ(rows[0].targetText, outcome.output->text);
        EXPECT_EQ(rows[0].sourceLanguage, source);
        EXPECT_EQ(rows[0].targetLanguage, target);
        EXPECT_EQ(rows[0].engineLabel, label);
        EXPECT_EQ(rows[0].isLocal, c.isLocal);
    }
}

// local.llm is not ready on this profile, so the on-device translator takes over, and English to
// Japanese is a pair it refuses. The caller should read that refusal and not a message about the
// local model.
TEST_F(AutomationTranslatorTest, theOnDeviceStandInForALocalModelNotReadyFailsWithItsOwnMessage) {
    const Outcome outcome = translate("Hello world", std::string("ja"), std::string("local.llm"));
    ASSERT_FALSE(outcome.output.has_value());
    const auto availability = translator->real->availability("en", "ja");
    // Computed from what this machine offers, as in the table test, so the test holds whether or
    // not a package exists for the pair.
    const std::string refusal =
        availability.status == SystemLanguageAvailability::Status::supported
            ? SystemTranslationError::packNotInstalledMessage(availability.package)
            : SystemTranslationError::unsupportedDirectionMessage();
    EXPECT_EQ(outcome.message(), refusal);
    EXPECT_TRUE(history().empty());
}

// Three calls with the same text: the first translates, the second is served from the cache and
// the third translates again because the context has changed. The translator's counter goes 1, 1,
// 2 and the history 1, 1, 2.
TEST_F(AutomationTranslatorTest, aRepeatedTextIsAnsweredFromTheCacheWithoutASecondRecord) {
    container->settings().setSourceLanguage("auto");
    const std::size_t eventsBefore = TranslationMetrics::shared().recentEvents().size();
    // The spaces and the newline are trimmed before the key is made, so this call and the next,
    // which has neither, share one entry. The missing target and engine come from the settings, es
    // and local.fast.
    const Outcome first = translate("  The house is green.\n", std::nullopt, std::nullopt);
    ASSERT_TRUE(first.output.has_value()) << first.message();
    EXPECT_EQ(translator->translations, 1);

    const Outcome second = translate("The house is green.", std::nullopt, std::nullopt);
    ASSERT_TRUE(second.output.has_value()) << second.message();
    // The cached answer is equal as a whole, not just in its text.
    EXPECT_EQ(*second.output, *first.output);
    EXPECT_EQ(translator->translations, 1);
    // Waits for work still in the background, so that an event recorded late would also be seen by
    // the count below.
    pumpUntil([] { return BackgroundThreads::running() == 0; });
    EXPECT_EQ(TranslationMetrics::shared().recentEvents().size(), eventsBefore)
        << "neither the translation nor the cache hit is counted";
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    // The source setting as stored, not the detected language.
    EXPECT_EQ(rows[0].sourceLanguage, "auto");
    EXPECT_EQ(rows[0].targetLanguage, "es");

    // A change of persona or glossary is a new context: the cache no longer answers.
    PromptContext::shared().setPersona(PromptContext::shared().snapshot().persona);
    // The persona was set to the value it already had, so what sets this key apart from the second
    // call's is the context version.
    const Outcome third = translate("The house is green.", std::nullopt, std::nullopt);
    ASSERT_TRUE(third.output.has_value()) << third.message();
    EXPECT_EQ(translator->translations, 2);
    EXPECT_EQ(history().size(), 2u);
}

// Holds back the server's answer to see three things in turn: the bus call stays open, the
// interface thread keeps running meanwhile, and the reply comes once the translation ends.
TEST_F(AutomationTranslatorTest,
       theBusMethodAnswersWhenTheTranslationEndsWithoutHoldingUpTheInterface) {
    // Checked before claimBusName(), which needs a bus to claim the name on.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    // "default" and "appDefault": the target-language and default-engine settings.
    container->settings().setDefaultEngineID(cloudID);
    container->settings().setTargetLanguage("zh-Hans");
    // The server holds back the head of its reply until the gate opens, so the test decides when
    // the translation can end.
    auto gate = test::Gate::make();
    server.on("POST", chatPath, chatAnswer("你好，世界").withHeadGate(gate));

    QDBusPendingReply<QString> reply = callTranslateText("Hello, world", "default", "appDefault");
    // The service holds its answer: the interface thread, pumped here, must keep running and
    // the caller must still be waiting.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, 5s));
    // A wait that is meant to run out: events are pumped for the full 100 ms and the reply must
    // still be missing. An error sent too early would end it and fail the test.
    EXPECT_FALSE(pumpUntil([&] { return reply.isFinished(); }, 100ms));
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return reply.isFinished(); }, 10s));
    ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
    // The translation alone: neither the engine's label nor whether it stayed on the machine.
    EXPECT_EQ(reply.reply().signature(), QStringLiteral("s"));
    EXPECT_EQ(reply.argumentAt<0>().toStdString(), "你好，世界");
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].engineLabel, cloudLabel());

    // The on-device translator by its raw name.
    QDBusPendingReply<QString> local = callTranslateText("The house is green.", "es", "localFast");
    ASSERT_TRUE(pumpUntil([&] { return local.isFinished(); }, 20s));
    ASSERT_FALSE(local.isError()) << local.error().message().toStdString();
    EXPECT_EQ(local.reply().signature(), QStringLiteral("s"));
    // Only checked for having text, since the exact wording comes from the installed Apertium
    // data.
    EXPECT_FALSE(local.argumentAt<0>().isEmpty());
}

// Reads the service's introspection XML as a bus tool would and collects the arguments of
// TranslateText. Names, types and order are part of what callers rely on, so a renamed or
// reordered parameter fails here.
TEST_F(AutomationTranslatorTest, theBusDescribesEveryArgumentOfTheTranslateTextMethodByName) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("automation"));
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        SingleInstance::serviceName, SingleInstance::objectPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCall pending = caller.asyncCall(introspect, 5000);
    ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, 5s));
    // What a tool such as gdbus or d-feet shows: each argument's direction, type and name.
    std::vector<std::string> arguments;
    // With no reply argument, value(0) gives an empty string, which the parser reports as an
    // error; the hasError() check after the loop then ends the test.
    QXmlStreamReader xml(pending.reply().arguments().value(0).toString());
    // An arg element carries only its own attributes, so the names of the interface and the method
    // last entered are kept to tell where it belongs.
    QString interface, method;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface"))
            interface = attributes.value("name").toString();
        if (xml.name() == QLatin1String("method")) method = attributes.value("name").toString();
        if (xml.name() == QLatin1String("arg") &&
            interface == QLatin1String(DBusCommands::interfaceName) &&
            method == QLatin1String("TranslateText")) {
            // Builds entries such as "in s text": direction, D-Bus type (s is a string) and name.
            arguments.push_back(attributes.value("direction").toString().toStdString() + " " +
                                attributes.value("type").toString().toStdString() + " " +
                                attributes.value("name").toString().toStdString());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(arguments, (std::vector<std::string>{"in s text", "in s targetLanguage",
                                                   "in s engine", "out s translation"}));
}

// Two kinds of failure are told apart by the error name: a choice that is not in the list is an
// invalid argument, while a valid request that yields no translation is a failed translation.
TEST_F(AutomationTranslatorTest, theBusMethodRefusesUnknownChoicesAndReportsFailedTranslations) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    struct ErrorCase {
        QString text, target, engine;
        const char* errorName;
        std::string message;
    };
    // Matching is exact: "Default" is refused although "default" is a choice, and the bus takes
    // "localFast", not the identifier local.fast used in the settings. The last row has valid
    // choices and fails on its blank text.
    const std::vector<ErrorCase> cases = {
        {"Hello", "klingon", "localFast", DBusCommands::invalidArgumentError,
         "未知的目标语言：klingon"},
        {"Hello", "Default", "localFast", DBusCommands::invalidArgumentError,
         "未知的目标语言：Default"},
        {"Hello", "es", "local.fast", DBusCommands::invalidArgumentError,
         "未知的翻译引擎：local.fast"},
        {"   ", "es", "localFast", DBusCommands::translationFailedError, "没有可翻译的文本"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        QDBusPendingCall pending = callTranslateText(c.text, c.target, c.engine);
        ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, 10s));
        ASSERT_TRUE(pending.isError());
        EXPECT_EQ(pending.error().name().toStdString(), c.errorName);
        EXPECT_EQ(pending.error().message().toStdString(), c.message);
    }
    // None of the rows may leave a trace: no history row and no call to the translator.
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(translator->translations, 0);
}

// Sends oversized texts while an ordinary call is waiting for its server. The oversized ones are
// refused quickly, the waiting call still gets its answer, and a later one is served.
TEST_F(AutomationTranslatorTest, aHugeTextIsRefusedAtTheDoorAndTheBusKeepsAnswering) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    const QString huge(static_cast<qsizetype>(InputLimits::maxOutsideTextBytes) + 1, QChar('a'));
    // Within the limit in UTF-16 units but beyond it in UTF-8 bytes.
    const QString wide(static_cast<qsizetype>(InputLimits::maxOutsideTextBytes / 2), QChar(0x4E2D));
    // Tens of MiB, as the call that once left the program deaf on the bus for good.
    const QString tens(static_cast<qsizetype>(32 * InputLimits::maxOutsideTextBytes), QChar('b'));
    // A call already in progress, its service holding the answer.
    container->settings().setDefaultEngineID(cloudID);
    auto gate = test::Gate::make();
    server.on("POST", chatPath, chatAnswer("你好").withHeadGate(gate));
    // Waiting for the server to see one request makes sure this call is truly under way before the
    // oversized ones are sent.
    QDBusPendingReply<QString> inProgress = callTranslateText("Hello", "zh-Hans", "appDefault");
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, 10s));
    // In UTF-8 bytes the three are the limit plus one, one and a half times the limit, and 32
    // times the limit. The middle one has half as many characters as the limit has bytes, but
    // U+4E2D takes three bytes: for a limit of 100 that is 50 characters and 150 bytes.
    for (const QString& text : {huge, wide, tens}) {
        QDBusPendingCall refused = callTranslateText(text, "es", "localFast");
        ASSERT_TRUE(pumpUntil([&] { return refused.isFinished(); }, 10s));
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().name().toStdString(), DBusCommands::invalidArgumentError);
        EXPECT_EQ(refused.error().message().toStdString(), InputLimits::tooLongMessage);
    }
    // The refusals neither ended nor answered the call that was waiting before them.
    EXPECT_FALSE(inProgress.isFinished());
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return inProgress.isFinished(); }, 10s));
    ASSERT_FALSE(inProgress.isError()) << inProgress.error().message().toStdString();
    EXPECT_EQ(inProgress.argumentAt<0>().toStdString(), "你好");
    // The next caller is served as usual.
    QDBusPendingReply<QString> served = callTranslateText("The house is green.", "es", "localFast");
    ASSERT_TRUE(pumpUntil([&] { return served.isFinished(); }, 20s));
    ASSERT_FALSE(served.isError()) << served.error().message().toStdString();
    // One translation, for the last call: the refused texts did not reach the translator, and the
    // waiting call went to the cloud engine.
    EXPECT_EQ(translator->translations, 1);
}

// Sends a call too large for the connection's read budget, first to a real method and then to one
// that does not exist, and follows each with a normal call to show that the connection still
// reads.
TEST_F(AutomationTranslatorTest, aMessageBeyondTheReadBudgetToAnyMethodIsAnsweredAndReadingGoesOn) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    // The toolkit's warnings, among them one that a socket notifier was switched from a thread
    // that does not own it (the stopped read could then never resume).
    static std::vector<std::string> warnings;
    // The vector is static because a message handler is a plain function pointer and its lambda
    // cannot capture, so entries from a repeated run have to be cleared.
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg) warnings.push_back(text.toStdString());
        });
    // Beyond the 63 MiB libdbus reads before it waits for messages to be freed: such a call
    // once stopped the program's connection reading for good, whatever the method.
    const auto hugeCall = [](const QString& method) {
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("automation"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                           DBusCommands::interfaceName, method);
        call << QString(static_cast<qsizetype>(72 * InputLimits::maxOutsideTextBytes), QChar('x'))
             << QStringLiteral("es") << QStringLiteral("localFast");
        // A longer time-out than callTranslateText() uses, since a message of this size takes time
        // to pass through the bus.
        return caller.asyncCall(call, 60000);
    };
    struct HugeCase {
        QString method;
        const char* errorName;
    };
    // The second row shows that the handling does not depend on the method: the oversized message
    // has to be read to its end before the bus error for an unknown method can be sent.
    const std::vector<HugeCase> cases = {
        {QStringLiteral("TranslateText"), DBusCommands::invalidArgumentError},
        {QStringLiteral("NoSuchMethod"), "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        QDBusPendingCall refused = hugeCall(c.method);
        ASSERT_TRUE(pumpUntil([&] { return refused.isFinished(); }, 60s));
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().name().toStdString(), c.errorName);
        // Each time the next, ordinary call is still read and answered.
        QDBusPendingReply<QString> served =
            callTranslateText("The house is green.", "es", "localFast");
        ASSERT_TRUE(pumpUntil([&] { return served.isFinished(); }, 20s));
        ASSERT_FALSE(served.isError()) << served.error().message().toStdString();
    }
    // Put back before the expectations, so the list is complete and later messages go to the
    // earlier handler again.
    qInstallMessageHandler(previous);
    for (const std::string& warning : warnings)
        EXPECT_EQ(warning.find("Socket notifier"), std::string::npos) << warning;
}

// Replaces the thread starter with one that stores the work, which keeps calls running for as long
// as the test wants. That fills the limit without any timing, and the same work is then run on
// real threads.
TEST_F(AutomationTranslatorTest, callsBeyondTheLimitAreBusyAndAThreadThatCannotStartFailsOneCall) {
    // Work parked instead of run: the calls stay running until released.
    std::vector<std::function<void()>> parked;
    AutomationTranslator::setThreadStarter(
        [&](std::function<void()> work) { parked.push_back(std::move(work)); });
    // Completions of the parked calls write here by reference, so the test has to collect them
    // before it returns.
    std::vector<Outcome> outcomes;
    const auto call = [&](const std::string& text) {
        AutomationTranslator::translate(
            *container, text, std::string("es"), std::string("local.fast"),
            [&](std::optional<AutomationTranslator::Output> output, std::exception_ptr error) {
                outcomes.push_back({std::move(output), error});
            });
    };
    for (int i = 0; i < AutomationTranslator::maxRunning; ++i)
        call("Text number " + std::to_string(i));
    // A call counts as running from the moment it is accepted, not from when its thread starts: no
    // work has run yet.
    EXPECT_EQ(AutomationTranslator::running(), AutomationTranslator::maxRunning);
    call("One too many");
    // The refusal is delivered later through the event loop as well, so it needs pumping; it is
    // the first outcome because the accepted calls are still parked.
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0].message(), AutomationTranslator::Busy().message());
    EXPECT_EQ(translator->translations, 0);

    for (auto& work : parked)
        std::thread(std::move(work)).detach();
    // Five outcomes are the one busy answer plus one for each parked call, so this number goes
    // with a limit of four and has to change with it.
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 5; }, 20s));
    EXPECT_EQ(AutomationTranslator::running(), 0);

    // A thread the system refuses fails that call only, in the words every refused start
    // uses; the next call works.
    AutomationTranslator::setThreadStarter({});
    std::optional<Outcome> refused;
    {
        // Thread starts fail only while this object lives, so the block has to cover the whole
        // call, including the wait for its answer.
        BackgroundThreads::ScopedStartFailure noThreads;
        refused = translate("Another text", std::string("es"), std::string("local.fast"));
    }
    EXPECT_FALSE(refused->output);
    EXPECT_EQ(refused->message(), BackgroundThreads::startFailureMessage);
    // The failed start gave its place back; otherwise such failures would add up until new calls
    // were told the translator is busy.
    EXPECT_EQ(AutomationTranslator::running(), 0);
    EXPECT_TRUE(translate("Another text", std::string("es"), std::string("local.fast")).output);
}

// The call waits on the consent dialog when its caller goes away. It has to end without an output,
// give up its running place and send nothing to the server.
TEST_F(AutomationTranslatorTest, aStoppedCallEndsItsOpenConsentQuestionAndSendsNothing) {
    container->settings().setConfirmBeforeCloud(true);
    // Ready to answer, so a request sent without consent would show in the count instead of
    // failing unseen.
    server.on("POST", chatPath, chatAnswer("不该发出"));
    std::stop_source stop;
    std::optional<Outcome> outcome;
    translateStoppable("Private words", "zh-Hans", cloudID, stop.get_token(), outcome);
    // The question is on screen and the call waits for it.
    ASSERT_TRUE(pumpUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && qobject_cast<QDialog*>(widget)) return true;
        return false;
    }));
    // The call is really waiting for the user: with the dialog shown, no answer has been given
    // yet.
    EXPECT_FALSE(outcome);
    stop.request_stop(); // the caller went away
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 10s));
    EXPECT_FALSE(outcome->output);
    EXPECT_EQ(AutomationTranslator::running(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
    // Closes dialogs still around, so that a later test looking for a visible dialog does not find
    // one from here.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(widget)) widget->close();
}

// A stuck on-device translation ends with its caller (gone, or its call timed out), not at
// the translator's own limit seconds later; the next request is served meanwhile.
TEST_F(AutomationTranslatorTest, aStoppedOrTimedOutCallStopsTheOnDeviceTranslatorAtOnce) {
    translator->hang = true;
    std::stop_source stop;
    std::optional<Outcome> outcome;
    translateStoppable("Hello world", "es", "local.fast", stop.get_token(), outcome);
    // Waits until the translator is inside its endless wait, so the stop below interrupts a
    // running translation and not one still to start.
    ASSERT_TRUE(pumpUntil([&] { return translator->hanging == 1; }, 10s));
    QElapsedTimer sinceStop;
    sinceStop.start();
    stop.request_stop(); // the caller went away
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 5s)) << "the call kept running";
    // Measured from the stop request and kept well below the 5 second wait above, so a slow ending
    // is reported as such.
    EXPECT_LT(sinceStop.elapsed(), 3000);
    EXPECT_FALSE(outcome->output);
    // Waited for on its own, because the caller may have its answer before the translator's thread
    // has noticed the stop.
    EXPECT_TRUE(pumpUntil([&] { return translator->stopped == 1; }, 3s))
        << "the translator was not told to stop";
    EXPECT_EQ(AutomationTranslator::running(), 0);
    EXPECT_TRUE(history().empty());

    // A condition and not a skip, because the parts before and after it need no bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // Over the bus: the call's own limit stops the translator too.
        claimBusName();
        // Far shorter than the caller's 20 second time-out, so it is the program's limit that ends
        // the call and its message that comes back.
        instance->commands().setTranslateTextLimit(1s);
        QDBusPendingCall timedOut = callTranslateText("Good evening", "es", "localFast");
        ASSERT_TRUE(pumpUntil([&] { return timedOut.isFinished(); }, 10s));
        ASSERT_TRUE(timedOut.isError());
        EXPECT_EQ(timedOut.error().message().toStdString(), "翻译未能在 1 秒内完成，已停止");
        EXPECT_TRUE(pumpUntil([] { return AutomationTranslator::running() == 0; }, 3s))
            << "the timed-out call still holds the translator";
        // Two in total: the call stopped directly above and this one.
        EXPECT_TRUE(pumpUntil([&] { return translator->stopped == 2; }, 3s));
        QDBusConnection::disconnectFromBus(QStringLiteral("automation"));
    }

    // Cleared so that the last call reaches Apertium; its success shows that the two stopped calls
    // do not hold up the next request.
    translator->hang = false;
    const Outcome next =
        translate("The house is green.", std::string("es"), std::string("local.fast"));
    ASSERT_TRUE(next.output) << next.message();
    EXPECT_FALSE(next.output->text.empty());
}

// The counterpart over the bus of stopping a call by its token: here nobody requests a stop, the
// caller's connection just disappears, and the service has to notice that.
TEST_F(AutomationTranslatorTest, aCallerThatLeavesTheBusEndsItsCallWaitingOnTheConsentQuestion) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    container->settings().setDefaultEngineID(cloudID);
    container->settings().setConfirmBeforeCloud(true);
    server.on("POST", chatPath, chatAnswer("不该发出"));
    const auto questionShown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && qobject_cast<QDialog*>(widget)) return true;
        return false;
    };
    QDBusPendingCall pending = callTranslateText("Private words", "zh-Hans", "appDefault");
    ASSERT_TRUE(pumpUntil(questionShown, 10s));
    EXPECT_EQ(AutomationTranslator::running(), 1);
    // The caller's connection goes away without waiting for its answer.
    QDBusConnection::disconnectFromBus(QStringLiteral("automation"));
    // The caller is gone and no reply can be checked, so the end of the call is read from the
    // running count.
    ASSERT_TRUE(pumpUntil([] { return AutomationTranslator::running() == 0; }, 10s));
    EXPECT_EQ(server.requestCount(), 0u);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(widget)) widget->close();

    // The next caller is served.
    QDBusPendingReply<QString> served = callTranslateText("The house is green.", "es", "localFast");
    // The call above opened a new connection under the same name. Consent is still required in the
    // settings, but this request uses the on-device translator and gets through without a
    // question.
    ASSERT_TRUE(pumpUntil([&] { return served.isFinished(); }, 20s));
    ASSERT_FALSE(served.isError()) << served.error().message().toStdString();
}

// The limit also covers time spent waiting for the user. With 1 second for the program and 60 for
// the caller, an error that arrives has to come from the program.
TEST_F(AutomationTranslatorTest, aCallStillWaitingOnTheConsentQuestionAtItsLimitEndsWithAnError) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    instance->commands().setTranslateTextLimit(1s);
    container->settings().setDefaultEngineID(cloudID);
    container->settings().setConfirmBeforeCloud(true);
    server.on("POST", chatPath, chatAnswer("不该发出"));
    // The caller waits far longer than the limit; nobody answers the question.
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("patient"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        SingleInstance::serviceName, SingleInstance::objectPath, DBusCommands::interfaceName,
        QStringLiteral("TranslateText"));
    call << QStringLiteral("Private words") << QStringLiteral("zh-Hans")
         << QStringLiteral("appDefault");
    QDBusPendingCall pending = caller.asyncCall(call, 60000);
    ASSERT_TRUE(pumpUntil([] { return AutomationTranslator::running() == 1; }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, 30s));
    EXPECT_TRUE(pending.isError());
    EXPECT_EQ(pending.error().name().toStdString(), DBusCommands::translationFailedError);
    // A question left open has its own message, different from the one for a translation that ran
    // past its limit.
    EXPECT_EQ(pending.error().message().toStdString(),
              AutomationTranslator::consentUnansweredMessage());
    EXPECT_TRUE(pumpUntil([] { return AutomationTranslator::running() == 0; }, 10s));
    EXPECT_EQ(server.requestCount(), 0u);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(widget)) widget->close();
    QDBusConnection::disconnectFromBus(QStringLiteral("patient"));
}

// A caller with the bus's default reply time-out (25 s), as gdbus and dbus-send have it: the
// question is on screen at once; refused, the call ends at once with the program's reason;
// left unanswered, it ends with the program's reason before the bus would give up.
TEST_F(AutomationTranslatorTest, aBusCallerReadsTheProgramsReasonWhenConsentIsRefusedOrNotGiven) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    container->settings().setDefaultEngineID(cloudID);
    container->settings().setConfirmBeforeCloud(true);
    server.on("POST", chatPath, chatAnswer("不该发出"));
    // Finds the visible message box or gives null. It is asked again each time, because a box may
    // be deleted once it has been answered.
    const auto question = []() -> QMessageBox* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
        return nullptr;
    };
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("default-wait"));
    const auto call = [&] {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SingleInstance::serviceName, SingleInstance::objectPath, DBusCommands::interfaceName,
            QStringLiteral("TranslateText"));
        message << QStringLiteral("Private words") << QStringLiteral("zh-Hans")
                << QStringLiteral("appDefault");
        // Without a time-out argument the bus library's default applies, and this test is about
        // that default.
        return caller.asyncCall(message); // the bus's default time-out
    };

    QDBusPendingCall refused = call();
    ASSERT_TRUE(pumpUntil([&] { return question() != nullptr; }, 3s)) << "no question on screen";
    test::saveCapture(question(), QStringLiteral("consent-question-bus-call"));
    QAbstractButton* cancel = nullptr;
    // Found by its caption, so a changed button text makes the check below fail instead of
    // clicking another button.
    for (QAbstractButton* button : question()->buttons())
        if (button->text() == QStringLiteral("取消")) cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(pumpUntil([&] { return refused.isFinished(); }, 5s));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().name().toStdString(), DBusCommands::translationFailedError);
    EXPECT_EQ(refused.error().message(), QStringLiteral("已取消云端请求"));

    // Started before the call, so the time measured is slightly too long rather than too short for
    // the comparison with 25 seconds.
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCall unanswered = call();
    ASSERT_TRUE(pumpUntil([&] { return question() != nullptr; }, 3s));
    // Waits beyond the 25 second default on purpose: if the bus gave up first, the reply would
    // still arrive here, with the bus's error name, and fail the comparison below.
    ASSERT_TRUE(pumpUntil([&] { return unanswered.isFinished(); }, 40s));
    ASSERT_TRUE(unanswered.isError());
    EXPECT_EQ(unanswered.error().name().toStdString(), DBusCommands::translationFailedError)
        << unanswered.error().message().toStdString();
    EXPECT_EQ(unanswered.error().message().toStdString(),
              AutomationTranslator::consentUnansweredMessage());
    EXPECT_LT(waited.elapsed(), 25000) << "the bus gave up first";
    // An ended call takes its question with it, so the user is not left with a box whose answer
    // would have no effect.
    EXPECT_TRUE(pumpUntil([&] { return question() == nullptr; })) << "the question stayed";
    EXPECT_EQ(server.requestCount(), 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("default-wait"));
}

// The reply keeps arriving in small pieces, so a time-out for silence does not apply and the
// call's own limit of 1 second has to end it.
TEST_F(AutomationTranslatorTest, anAnswerStillTricklingAtTheCallsLimitEndsSayingItTimedOut) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    claimBusName();
    instance->commands().setTranslateTextLimit(1s);
    // A byte every 200 ms: never idle long enough for the request's own time-out.
    Reply trickle = Reply::chunkedText(std::vector<std::string>(60, " "), "application/json");
    // 60 pieces at 200 ms each take about 12 seconds, well past the limit, so the body cannot be
    // complete when the call is ended.
    for (std::size_t i = 0; i < 60; ++i)
        trickle.withChunkDelay(i, 200ms);
    server.on("POST", chatPath, trickle);

    container->settings().setDefaultEngineID(cloudID);
    QDBusPendingCall pending = callTranslateText("Good morning", "zh-Hans", "appDefault");
    ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, 20s));
    ASSERT_TRUE(pending.isError());
    EXPECT_EQ(pending.error().name().toStdString(), DBusCommands::translationFailedError);
    EXPECT_EQ(pending.error().message().toStdString(), "翻译未能在 1 秒内完成，已停止");
    // The same text with another limit, to show that the number of seconds is filled in and not
    // fixed.
    EXPECT_EQ(DBusCommands::limitReachedMessage(20s), "翻译未能在 20 秒内完成，已停止");
    EXPECT_TRUE(pumpUntil([] { return AutomationTranslator::running() == 0; }, 10s));
}

// Checks the tables that turn the words used on the bus into choices and back. Going through the
// full lists means that a new choice is covered without changing the test.
TEST(TranslateTextChoices, rawValuesMapBackToTheirChoiceAndNothingElseMatches) {
    for (auto language : app::allIntentTargetLanguages)
        EXPECT_EQ(app::intentTargetLanguageFromRaw(app::describe(language).rawValue), language);
    for (auto engine : app::allIntentEngines)
        EXPECT_EQ(app::intentEngineFromRaw(app::describe(engine).rawValue), engine);
    EXPECT_EQ(app::intentTargetLanguageFromRaw("zh-Hant"), app::IntentTargetLanguage::zhHant);
    EXPECT_EQ(app::describe(app::IntentTargetLanguage::zhHant).value, "zh-Hant");
    EXPECT_EQ(app::intentTargetLanguageFromRaw("default"), app::IntentTargetLanguage::appDefault);
    // The default choices carry no value of their own; an absent value is what makes the
    // translator use the setting.
    EXPECT_FALSE(app::describe(app::IntentTargetLanguage::appDefault).value.has_value());
    EXPECT_FALSE(app::describe(app::IntentEngine::appDefault).value.has_value());
    // The raw word used on the bus and the engine's identifier are separate things; `value` holds
    // the identifier.
    EXPECT_EQ(app::describe(app::IntentEngine::localLLM).value, "local.llm");
    EXPECT_EQ(app::describe(app::IntentEngine::dictionary).value, "dict.cambridge");
    // Near misses: an empty word, a wrong case, a bare prefix and an engine identifier instead of
    // its raw word. Each is given to both lookups and has to match in neither.
    for (std::string_view unknown : {"", "zh-hant", "zh", "appdefault", "local.fast"}) {
        EXPECT_FALSE(app::intentTargetLanguageFromRaw(unknown).has_value()) << unknown;
        EXPECT_FALSE(app::intentEngineFromRaw(unknown).has_value()) << unknown;
    }
}
