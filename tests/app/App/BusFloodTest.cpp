// The program's bus object under a flood, on a real private session bus: callers on threads
// of their own (libdbus, as other programs) send large, excess and repeated calls while the
// interface thread stands still, as it does while a window is busy. What must not wait for
// the interface is answered meanwhile; what waits for it is bounded and served afterwards.

#include "app/App/AutomationTranslator.hpp"
#include "app/App/BusIntake.hpp"
#include "app/App/DBusCommands.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/App/TerminationSignals.hpp"
#include "core/Base/InputLimits.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/RawBusClient.hpp"

#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillora;
using namespace std::chrono_literals;
using app::AutomationTranslator;
using app::BusIntake;
using app::DBusCommands;
using app::SingleInstance;
using app::StatusItemController;
using test::pumpUntil;
using test::RawBusClient;

namespace {

constexpr const char* service = SingleInstance::serviceName;
constexpr const char* path = SingleInstance::objectPath;
constexpr const char* commands = DBusCommands::interfaceName;

// Runs `callers` on a thread of their own and waits for them without turning the event loop:
// the interface thread is busy for as long as they take.
void whileTheInterfaceIsBusy(const std::function<void()>& callers) {
    std::thread thread(callers);
    thread.join();
}

class BusFloodTest : public test::SessionBusTestSuite {
protected:
    void SetUp() override {
        SessionBusTestSuite::SetUp();
        if (IsSkipped()) return;
        instance = std::make_unique<SingleInstance>(
            [this](const std::vector<std::string>& arguments) { handedOver.push_back(arguments); });
        ASSERT_EQ(instance->claim({}), SingleInstance::Role::first);
        DBusCommands::Handlers handlers;
        // Answers at once with the text itself: the flood, not the translation, is tested.
        handlers.onTranslateText = [this](const std::string& text,
                                          const std::optional<std::string>&,
                                          const std::optional<std::string>&,
                                          AutomationTranslator::Completion done, std::stop_token) {
            ++translations;
            done(AutomationTranslator::Output{"translated " + std::to_string(text.size()), "test",
                                              true},
                 nullptr);
        };
        handlers.onCommand = [this](StatusItemController::Command command) {
            ++commandsRun;
            ++runs[std::string(toRaw(command))];
            if (stallEachCommand) std::this_thread::sleep_for(*stallEachCommand);
        };
        handlers.onHotkey = [this](HotkeyAction action) {
            ++commandsRun;
            ++runs[std::string(toRaw(action))];
        };
        handlers.onQuit = [this] { ++quits; };
        instance->commands().setHandlers(handlers);
        // The toolkit delivers calls only once the interface thread's loop has turned after
        // the connection was made, as the program's loop does right after start-up.
        RawBusClient client;
        RawBusClient::Pending ready =
            client.call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect", {}, 5s);
        ASSERT_TRUE(pumpUntil([&] { return ready.answeredWithin(1ms); }, 5s));
    }
    void TearDown() override { instance.reset(); }

    static RawBusClient::Pending translateText(RawBusClient& client, std::string text,
                                               std::chrono::milliseconds timeout = 20s) {
        return client.call(service, path, commands, "TranslateText",
                           {std::move(text), "es", "localFast"}, timeout);
    }

    std::unique_ptr<SingleInstance> instance;
    std::vector<std::vector<std::string>> handedOver;
    int translations = 0;
    int commandsRun = 0;
    std::map<std::string, int> runs;
    int quits = 0;
    // Each command holds the interface thread this long, as one stalled by a hung clipboard.
    std::optional<std::chrono::milliseconds> stallEachCommand;
};

// Waits without turning the event loop (off the interface thread).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A call built by hand, with arguments of any type.
struct Argument {
    int type; // DBUS_TYPE_STRING, DBUS_TYPE_INT32 or DBUS_TYPE_ARRAY (of strings)
    std::string text;
    std::vector<std::string> list;
    dbus_int32_t number = 0;
};

DBusMessage* callOf(const char* interface, const char* method,
                    const std::vector<Argument>& arguments) {
    DBusMessage* message = dbus_message_new_method_call(service, path, interface, method);
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    for (const Argument& a : arguments) {
        if (a.type == DBUS_TYPE_STRING) {
            const char* text = a.text.c_str();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text);
        } else if (a.type == DBUS_TYPE_INT32) {
            dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &a.number);
        } else {
            DBusMessageIter array;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                             &array);
            for (const std::string& item : a.list) {
                const char* text = item.c_str();
                dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
            }
            dbus_message_iter_close_container(&it, &array);
        }
    }
    return message;
}

Argument text(std::string value) {
    return {DBUS_TYPE_STRING, std::move(value), {}};
}

} // namespace

TEST_F(BusFloodTest, oversizedCallsAreRefusedAtOnceWhileTheInterfaceThreadIsBusy) {
    // Each call four times the text cap; four callers at once, two calls each. (The bus
    // daemon relays some ten megabytes a second here, so more would only make the test slow.)
    const std::string huge(4 * InputLimits::maxOutsideTextBytes, 'x');
    struct HugeCase {
        const char* method;
        const char* errorName;
        std::string message; // empty: any text
    };
    const std::vector<HugeCase> cases = {
        {"TranslateText", DBusCommands::invalidArgumentError, InputLimits::tooLongMessage},
        {"NoSuchMethod", "org.freedesktop.DBus.Error.UnknownMethod", ""},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<RawBusClient::Answer> answers(8);
        whileTheInterfaceIsBusy([&] {
            std::vector<std::thread> callers;
            for (int caller = 0; caller < 4; ++caller) {
                callers.emplace_back([&, caller] {
                    RawBusClient client;
                    for (int round = 0; round < 2; ++round) {
                        answers[caller * 2 + round] = client
                                                          .call(service, path, commands, c.method,
                                                                {huge, "es", "localFast"}, 10s)
                                                          .wait();
                    }
                });
            }
            for (std::thread& t : callers)
                t.join();
        });
        for (const RawBusClient::Answer& answer : answers) {
            ASSERT_TRUE(answer.answered) << "not answered while the interface was busy";
            EXPECT_TRUE(answer.error);
            EXPECT_EQ(answer.errorName, c.errorName);
            if (!c.message.empty()) {
                EXPECT_EQ(answer.message, c.message);
            }
        }
    }
    EXPECT_EQ(translations, 0);
    // Once the interface is free, an ordinary call is served as usual.
    RawBusClient client;
    RawBusClient::Pending small = translateText(client, "Hello");
    ASSERT_TRUE(pumpUntil([&] { return small.answeredWithin(10ms); }, 10s));
    const RawBusClient::Answer answer = small.wait();
    EXPECT_FALSE(answer.error) << answer.errorName << ": " << answer.message;
    EXPECT_EQ(answer.message, "translated 5");
}

TEST_F(BusFloodTest, callsBeyondWhatMayWaitForTheInterfaceAreBusyAndTheRestAreServedAfter) {
    // Texts near the cap, sized so that eight of them fill the budget to the byte: then any
    // further call, however small, finds no room.
    std::size_t size = InputLimits::maxOutsideTextBytes;
    while (BusIntake::costOf(size) > BusIntake::backlogBytes / 8)
        --size;
    const std::string full(size, 'y');
    const std::size_t fitting = BusIntake::backlogBytes / BusIntake::costOf(full.size());
    ASSERT_EQ(fitting, 8u);
    ASSERT_LT(BusIntake::backlogBytes - fitting * BusIntake::costOf(full.size()),
              BusIntake::costOf(0));
    const std::size_t sent = fitting + 3;
    // Twice, so that a budget whose bytes never came back would show in the second round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int translationsBefore = translations;
        const int commandsBefore = commandsRun;
        RawBusClient client;
        std::vector<RawBusClient::Pending> calls;
        RawBusClient::Pending command;
        std::vector<RawBusClient::Answer> refused;
        whileTheInterfaceIsBusy([&] {
            for (std::size_t i = 0; i < sent; ++i)
                calls.push_back(translateText(client, full));
            // Any method, not only translations, is refused while the budget is spent.
            command = client.call(service, path, commands, "MainWindow", {}, 20s);
            client.flush();
            // The refusals come back while the interface thread is still busy.
            for (std::size_t i = fitting; i < sent; ++i) {
                ASSERT_TRUE(calls[i].answeredWithin(10s)) << i;
                refused.push_back(calls[i].wait());
            }
            ASSERT_TRUE(command.answeredWithin(10s));
            refused.push_back(command.wait());
            // The calls within the budget wait for the interface.
            for (std::size_t i = 0; i < fitting; ++i)
                EXPECT_FALSE(calls[i].answeredWithin(0ms)) << i;
        });
        for (const RawBusClient::Answer& answer : refused) {
            ASSERT_TRUE(answer.answered);
            EXPECT_EQ(answer.errorName, DBusCommands::busyError);
            EXPECT_EQ(answer.message, AutomationTranslator::Busy().message());
        }
        ASSERT_EQ(refused.size(), sent - fitting + 1);
        // The interface is free again: every call that waited is served, in order.
        for (std::size_t i = 0; i < fitting; ++i) {
            ASSERT_TRUE(pumpUntil([&] { return calls[i].answeredWithin(1ms); }, 10s)) << i;
            const RawBusClient::Answer answer = calls[i].wait();
            EXPECT_FALSE(answer.error) << answer.errorName << ": " << answer.message;
            EXPECT_EQ(answer.message, "translated " + std::to_string(full.size()));
        }
        EXPECT_EQ(translations - translationsBefore, static_cast<int>(fitting));
        EXPECT_EQ(commandsRun, commandsBefore);
        // And a command now waits for the interface and is served by it.
        RawBusClient::Pending later = client.call(service, path, commands, "MainWindow", {}, 20s);
        ASSERT_TRUE(pumpUntil([&] { return later.answeredWithin(1ms); }, 10s));
        EXPECT_FALSE(later.wait().error);
        EXPECT_EQ(commandsRun, commandsBefore + 1);
    }
}

TEST_F(BusFloodTest, handOversWaitingForTheInterfaceGiveWayToTheNewest) {
    // Proposals of a megabyte each, as a stream of quillora:// addresses would carry.
    const auto proposal = [](int n) {
        return std::vector<std::string>{"quillora://translate?text=" + std::to_string(n) +
                                        std::string(InputLimits::maxOutsideTextBytes, 'z')};
    };
    RawBusClient client;
    std::vector<RawBusClient::Pending> calls;
    whileTheInterfaceIsBusy([&] {
        for (int n = 0; n < 5; ++n)
            calls.push_back(client.callWithList(service, path, SingleInstance::interfaceName,
                                                "HandleArguments", proposal(n), 20s));
        client.flush();
        // Each one replaced by the next is answered at once; the newest waits.
        for (int n = 0; n < 4; ++n) {
            ASSERT_TRUE(calls[n].answeredWithin(10s)) << n;
            EXPECT_FALSE(calls[n].wait().error) << n;
        }
        EXPECT_FALSE(calls[4].answeredWithin(200ms));
    });
    EXPECT_TRUE(handedOver.empty());
    ASSERT_TRUE(pumpUntil([&] { return calls[4].answeredWithin(1ms); }, 10s));
    EXPECT_FALSE(calls[4].wait().error);
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0], proposal(4));

    // The next hand-over, with nothing waiting, is delivered in its turn.
    RawBusClient::Pending next = client.callWithList(service, path, SingleInstance::interfaceName,
                                                     "HandleArguments", {"quillora://x"}, 20s);
    ASSERT_TRUE(pumpUntil([&] { return next.answeredWithin(1ms); }, 10s));
    ASSERT_EQ(handedOver.size(), 2u);
    EXPECT_EQ(handedOver[1], std::vector<std::string>{"quillora://x"});
}

// The program's object comes and goes (a start, a quit) while other programs keep calling it:
// calls that reach it are answered, the rest fail at the bus, and nothing is left running on a
// thread that is gone.
TEST_F(BusFloodTest, comesAndGoesWhileCallsKeepArriving) {
    instance.reset();
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread callers([&] {
        RawBusClient client;
        std::vector<RawBusClient::Pending> pending;
        const std::string over(2 * InputLimits::maxOutsideTextBytes, 'o');
        while (!stop) {
            pending.push_back(translateText(client, "Hello", 1s));
            pending.push_back(translateText(client, over, 1s));
            pending.push_back(client.callWithList(service, path, SingleInstance::interfaceName,
                                                  "HandleArguments", {"quillora://x"}, 1s));
            pending.push_back(client.call(service, path, commands, "MainWindow", {}, 1s));
            client.flush();
            if (pending.size() >= 64) {
                for (RawBusClient::Pending& call : pending)
                    answered += call.wait().answered;
                pending.clear();
            }
        }
        for (RawBusClient::Pending& call : pending)
            answered += call.wait().answered;
    });
    for (int round = 0; round < 20; ++round) {
        SingleInstance running([](const std::vector<std::string>&) {});
        ASSERT_EQ(running.claim({}), SingleInstance::Role::first);
        // Its loop turns for a moment, serving what arrives, then it ends.
        pumpUntil([] { return false; }, std::chrono::milliseconds(10 + round % 4 * 10));
    }
    stop = true;
    callers.join();
    EXPECT_GT(answered, 0);
}

TEST_F(BusFloodTest, aCallWhoseArgumentsDoNotMatchItsMethodIsRefusedWithoutWaitingForTheInterface) {
    const std::string megabyte(1024 * 1024, 'm');
    struct MismatchCase {
        const char* interface;
        const char* method;
        std::vector<Argument> arguments;
    };
    const char* own = SingleInstance::interfaceName;
    const std::vector<MismatchCase> cases = {
        {commands, "History", {text("x")}},
        {commands, "About", {text(megabyte), text(megabyte), text(megabyte)}},
        {commands, "Quit", {{DBUS_TYPE_INT32, "", {}, 42}}},
        {commands, "Screenshot", {{DBUS_TYPE_ARRAY, "", {"a", "b"}}}},
        {commands, "TogglePrivacyMode", {text("")}},
        {commands, "TranslateText", {text("Hello"), text("es")}},
        {commands, "TranslateText", {text("Hello"), text("es"), text("localFast"), text("x")}},
        {commands, "TranslateText", {text("Hello"), text("es"), {DBUS_TYPE_INT32, "", {}, 1}}},
        {own, "HandleArguments", {text("quillora://translate?text=x")}},
        {own, "HandleArguments", {{DBUS_TYPE_ARRAY, "", {"quillora://x"}}, text("extra")}},
    };
    std::vector<RawBusClient::Answer> answers;
    whileTheInterfaceIsBusy([&] {
        RawBusClient client;
        for (const MismatchCase& c : cases)
            answers.push_back(client.send(callOf(c.interface, c.method, c.arguments), 10s).wait());
    });
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].method) + " #" + std::to_string(i));
        ASSERT_TRUE(answers[i].answered) << "waited for the interface";
        EXPECT_EQ(answers[i].errorName, DBusCommands::invalidArgsError) << answers[i].message;
    }
    // Nothing was queued for the interface, so nothing runs once it is free.
    EXPECT_EQ(instance->commands().waitingBytes(), 0u);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(commandsRun, 0);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(translations, 0);
    EXPECT_TRUE(handedOver.empty());

    // The same methods with their own arguments are served.
    RawBusClient client;
    std::vector<RawBusClient::Pending> served = {
        client.call(service, path, commands, "History", {}, 10s),
        translateText(client, "Hello"),
        client.callWithList(service, path, own, "HandleArguments", {"quillora://x"}, 10s),
    };
    for (RawBusClient::Pending& call : served) {
        ASSERT_TRUE(pumpUntil([&] { return call.answeredWithin(1ms); }, 10s));
        const RawBusClient::Answer answer = call.wait();
        EXPECT_FALSE(answer.error) << answer.errorName << ": " << answer.message;
    }
    EXPECT_EQ(runs["history"], 1);
    EXPECT_EQ(translations, 1);
    EXPECT_EQ(handedOver.size(), 1u);
}

TEST_F(BusFloodTest, commandsThatOpenSomethingMergeWhileTheyWaitAndStepsRunEachInOrder) {
    const std::map<std::string, int> sent = {{"Screenshot", 300},
                                             {"TranslateScreenshot", 300},
                                             {"SilentScreenshotOCR", 300},
                                             {"ImageTranslate", 100},
                                             {"History", 100},
                                             {"SetModeFast", 3},
                                             {"SetModePro", 2},
                                             {"TogglePrivacyMode", 3}};
    std::size_t waitingAfterSending = 0;
    std::vector<RawBusClient::Pending> waiting;
    RawBusClient client;
    whileTheInterfaceIsBusy([&] {
        std::vector<RawBusClient::Pending> calls;
        // Interleaved, as several programs would send them.
        for (int round = 0; round < 300; ++round) {
            for (const auto& [method, count] : sent)
                if (round < count)
                    calls.push_back(client.call(service, path, commands, method.c_str(), {}, 20s));
        }
        client.flush();
        // Every merged call is answered at once; one of each kind waits for the interface,
        // and each step.
        const std::size_t kinds = 5, steps = 3 + 2 + 3;
        std::vector<bool> answered(calls.size(), false);
        std::size_t answeredEarly = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answeredEarly < calls.size() - kinds - steps &&
               std::chrono::steady_clock::now() < deadline) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (answered[i] || !calls[i].answeredWithin(0ms)) continue;
                answered[i] = true;
                ++answeredEarly;
                const RawBusClient::Answer answer = calls[i].wait();
                EXPECT_FALSE(answer.error) << answer.errorName;
            }
        }
        EXPECT_EQ(answeredEarly, calls.size() - kinds - steps);
        waitingAfterSending = instance->commands().waitingBytes();
        waiting.clear();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!answered[i]) waiting.push_back(calls[i]);
    });
    EXPECT_LE(waitingAfterSending, 13 * BusIntake::costOf(0));
    ASSERT_TRUE(pumpUntil([&] { return commandsRun == 5 + 3 + 2 + 3; }, 10s)) << commandsRun;
    EXPECT_EQ(runs["screenshot"], 1);
    EXPECT_EQ(runs["translateScreenshot"], 1);
    EXPECT_EQ(runs["silentScreenshotOCR"], 1);
    EXPECT_EQ(runs["imageTranslate"], 1);
    EXPECT_EQ(runs["history"], 1);
    // Mode changes and the toggle are steps: each one counts.
    EXPECT_EQ(runs["setModeFast"], 3);
    EXPECT_EQ(runs["setModePro"], 2);
    EXPECT_EQ(runs["togglePrivacyMode"], 3);
    for (RawBusClient::Pending& call : waiting) {
        ASSERT_TRUE(call.answeredWithin(10s));
        EXPECT_FALSE(call.wait().error);
    }

    // Once it has run, the next command of a kind runs again.
    RawBusClient::Pending again = client.call(service, path, commands, "Screenshot", {}, 10s);
    ASSERT_TRUE(pumpUntil([&] { return again.answeredWithin(1ms); }, 10s));
    EXPECT_FALSE(again.wait().error);
    EXPECT_EQ(runs["screenshot"], 2);
}

// A quit, over the bus or by a termination signal, is carried out as soon as the command
// running now has ended: the commands still waiting stand aside, each answered "quitting",
// instead of holding the program for as long as they would all take.
TEST_F(BusFloodTest, aQuitIsCarriedOutAheadOfTheCommandsWaitingForTheInterface) {
    stallEachCommand = 100ms;
    struct QuitCase {
        const char* name;
        std::function<void(RawBusClient&, std::vector<RawBusClient::Pending>&)> quit;
    };
    // The handler of a termination signal as the program installs it, restored afterwards so
    // that the rest of the test run still ends on SIGTERM.
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    app::quitOnTerminationSignals();
    const std::vector<QuitCase> cases = {
        {"the bus's Quit",
         [](RawBusClient& client, std::vector<RawBusClient::Pending>& quit) {
             quit.push_back(client.call(service, path, commands, "Quit", {}, 20s));
             client.flush();
         }},
        {"SIGTERM", [](RawBusClient&, std::vector<RawBusClient::Pending>&) { raise(SIGTERM); }},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A running program for each case: a quit is for good.
        instance = std::make_unique<SingleInstance>(
            [this](const std::vector<std::string>& arguments) { handedOver.push_back(arguments); });
        ASSERT_EQ(instance->claim({}), SingleInstance::Role::first);
        DBusCommands::Handlers handlers;
        handlers.onCommand = [this](StatusItemController::Command) {
            ++commandsRun;
            std::this_thread::sleep_for(*stallEachCommand);
        };
        handlers.onQuit = [this] { ++quits; };
        instance->commands().setHandlers(handlers);
        RawBusClient client;
        RawBusClient::Pending ready =
            client.call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect", {}, 5s);
        ASSERT_TRUE(pumpUntil([&] { return ready.answeredWithin(1ms); }, 5s));
        commandsRun = 0;
        quits = 0;

        std::vector<RawBusClient::Pending> waiting, quit;
        whileTheInterfaceIsBusy([&] {
            // Steps, which are never merged: twelve of them would hold the interface 1.2 s.
            for (int i = 0; i < 12; ++i)
                waiting.push_back(client.call(service, path, commands,
                                              i % 2 ? "SetModeFast" : "SetModePro", {}, 20s));
            waiting.push_back(client.callWithList(service, path, SingleInstance::interfaceName,
                                                  "HandleArguments", {"quillora://x"}, 20s));
            client.flush();
            // Taken in before the quit.
            EXPECT_TRUE(waitFor(
                [&] { return instance->commands().waitingBytes() >= 12 * BusIntake::costOf(0); }));
            c.quit(client, quit);
            // The quit is taken in at once, whatever waits.
            EXPECT_TRUE(waitFor([&] { return instance->commands().quitting(); }));
        });
        for (RawBusClient::Pending& call : waiting) {
            ASSERT_TRUE(pumpUntil([&] { return call.answeredWithin(1ms); }, 10s));
            const RawBusClient::Answer answer = call.wait();
            EXPECT_EQ(answer.errorName, DBusCommands::quittingError);
        }
        EXPECT_EQ(commandsRun, 0) << "a waiting command ran before the quit";
        EXPECT_TRUE(handedOver.empty());
        if (!quit.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return quit[0].answeredWithin(1ms); }, 10s));
            EXPECT_FALSE(quit[0].wait().error);
            EXPECT_TRUE(pumpUntil([&] { return quits == 1; }, 5s));
        }
        // Calls that come after the quit are not taken in.
        RawBusClient::Pending late = client.call(service, path, commands, "History", {}, 10s);
        ASSERT_TRUE(pumpUntil([&] { return late.answeredWithin(1ms); }, 10s));
        EXPECT_EQ(late.wait().errorName, DBusCommands::quittingError);
        EXPECT_EQ(commandsRun, 0);
        instance.reset();
    }
    sigaction(SIGTERM, &before, nullptr);
}
