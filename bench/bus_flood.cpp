// Floods the running program's bus object as other programs of the same user could, and
// measures how soon it answers a small call again. bench/bus-flood runs it against a real
// program on a private bus and reads the program's memory meanwhile.
//
//   bus_flood calls --clients 4 --mib 100 --seconds 30
//       Each client sends TranslateText calls with a text of that size, one after another as
//       fast as the bus takes them, without waiting for the answers; then it waits for an
//       answer to each and says when the last came.
//   bus_flood proposals --rate 20 --kib 1024 --seconds 20
//       Hands over quillora:// proposals of that size at that rate, without waiting.
//   bus_flood probe --max-seconds 300
//       Sends a small call that the interface thread must answer (a blank text to translate)
//       every second until one is answered; prints the seconds that took.
//   bus_flood commands --count 2000 [--method N] [--kinds K]
//       Sends that many calls of one command method (N: 0 Screenshot, 1 TranslateScreenshot,
//       2 SilentScreenshotOCR, 3 ImageTranslate) at once, then waits for every answer. With
//       K > 1 the calls take turns over K methods from N on; with --per-second R they are
//       spread out at that rate instead, so that few of them wait together.
//   bus_flood handover --arguments 40 --kib 1024
//       One HandleArguments call with that many quillora:// proposals of that size; prints the
//       seconds until it is answered.
//   bus_flood hung-clipboard --seconds 120
//       An X client that takes CLIPBOARD and PRIMARY and never answers a request for them.
//   bus_flood quit-behind --commands 12
//       Sends that many commands that read the clipboard or the selection, then Quit; prints
//       when Quit was answered and when the program's name left the bus.
#include "tests/support/RawBusClient.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using quillora::test::RawBusClient;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* service = "org.quillora.Quillora";
constexpr const char* path = "/org/quillora/Quillora";
constexpr const char* commands = "org.quillora.Quillora.Commands";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads and drops whatever came back, so that answers never pile up in the client; the
// number of answers among it.
long dropAnswers(DBusConnection* connection, int waitMs = 0) {
    dbus_connection_read_write(connection, waitMs);
    long answers = 0;
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        const int type = dbus_message_get_type(message);
        if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) ++answers;
        dbus_message_unref(message);
    }
    return answers;
}

// One connection that sends without waiting.
struct Sender {
    Sender() {
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (!connection) {
            std::fprintf(stderr, "no session bus\n");
            std::exit(1);
        }
        dbus_connection_set_exit_on_disconnect(connection, false);
    }
    ~Sender() {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    // Sends `message` (taken) and waits until it has been written out.
    bool send(DBusMessage* message) {
        const bool sent = dbus_connection_send(connection, message, nullptr);
        dbus_message_unref(message);
        dbus_connection_flush(connection);
        answers += dropAnswers(connection);
        return sent && dbus_connection_get_is_connected(connection);
    }
    // Reads answers until there is one for each of `calls` or `deadline` passes; true when
    // every call was answered.
    bool awaitAnswers(long calls, Clock::time_point deadline) {
        while (answers < calls && Clock::now() < deadline &&
               dbus_connection_get_is_connected(connection))
            answers += dropAnswers(connection, 100);
        return answers >= calls;
    }
    DBusConnection* connection = nullptr;
    long answers = 0;
};

DBusMessage* translateTextCall(const std::string& text) {
    DBusMessage* message = dbus_message_new_method_call(service, path, commands, "TranslateText");
    const char* t = text.c_str();
    const char* target = "es";
    const char* engine = "localFast";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &t, DBUS_TYPE_STRING, &target,
                             DBUS_TYPE_STRING, &engine, DBUS_TYPE_INVALID);
    return message;
}

DBusMessage* handOverCall(const std::string& argument) {
    DBusMessage* message =
        dbus_message_new_method_call(service, path, "org.quillora.Quillora", "HandleArguments");
    DBusMessageIter it, array;
    dbus_message_iter_init_append(message, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    const char* a = argument.c_str();
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &a);
    dbus_message_iter_close_container(&it, &array);
    return message;
}

std::map<std::string, double> options(int argc, char** argv, int from) {
    std::map<std::string, double> values;
    for (int i = from; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            std::fprintf(stderr, "unexpected %s\n", argv[i]);
            std::exit(2);
        }
        values[argv[i] + 2] = std::strtod(argv[i + 1], nullptr);
    }
    return values;
}

double value(const std::map<std::string, double>& values, const char* name, double fallback) {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

int calls(const std::map<std::string, double>& o) {
    const int clients = static_cast<int>(value(o, "clients", 4));
    const auto bytes = static_cast<std::size_t>(value(o, "mib", 100) * 1024 * 1024);
    const double seconds = value(o, "seconds", 30);
    const std::string text(bytes, 'x');
    std::atomic<long> sent{0}, answered{0};
    std::atomic<bool> lost{false};
    std::atomic<int> sending{clients};
    std::atomic<double> stoppedAt{0}, lastAnswerAt{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            Sender sender;
            DBusMessage* model = translateTextCall(text);
            long mine = 0;
            while (secondsSince(start) < seconds) {
                if (!sender.send(dbus_message_copy(model))) {
                    lost = true;
                    break;
                }
                ++mine;
            }
            dbus_message_unref(model);
            sent += mine;
            if (--sending == 0) stoppedAt = secondsSince(start);
            // Every call gets its answer, however late: a refusal as soon as it was read, or
            // whatever the program says once it gets to it.
            sender.awaitAnswers(mine, Clock::now() + std::chrono::seconds(300));
            answered += sender.answers;
            double at = secondsSince(start), seen = lastAnswerAt.load();
            while (at > seen && !lastAnswerAt.compare_exchange_weak(seen, at)) {
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::printf("calls: %d clients sent %ld calls of %.0f MiB in %.1f s%s; %ld answered, the "
                "last %.1f s after the sending stopped\n",
                clients, sent.load(), bytes / 1048576.0, stoppedAt.load(),
                lost ? " (a connection was lost)" : "", answered.load(),
                lastAnswerAt.load() - stoppedAt.load());
    return 0;
}

int proposals(const std::map<std::string, double>& o) {
    const double rate = value(o, "rate", 20);
    const auto bytes = static_cast<std::size_t>(value(o, "kib", 1024) * 1024);
    const double seconds = value(o, "seconds", 20);
    const std::string argument = "quillora://translate?text=" + std::string(bytes, 'p');
    Sender sender;
    const auto start = Clock::now();
    long sent = 0;
    while (secondsSince(start) < seconds) {
        if (!sender.send(handOverCall(argument))) break;
        ++sent;
        const auto next = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(sent / rate));
        std::this_thread::sleep_until(next);
    }
    std::printf("proposals: sent %ld of %.0f KiB in %.1f s\n", sent, bytes / 1024.0,
                secondsSince(start));
    return 0;
}

int probe(const std::map<std::string, double>& o) {
    const double maxSeconds = value(o, "max-seconds", 300);
    RawBusClient client;
    if (!client.connected()) return 1;
    const auto start = Clock::now();
    while (secondsSince(start) < maxSeconds) {
        // A blank text passes the checks at the door and is refused by the translation itself,
        // on the interface thread: its answer says that thread is serving again.
        RawBusClient::Answer answer = client
                                          .call(service, path, commands, "TranslateText",
                                                {"   ", "es", "localFast"}, std::chrono::seconds(1))
                                          .wait();
        if (answer.answered && answer.errorName != "org.freedesktop.DBus.Error.ServiceUnknown") {
            std::printf("probe: answered after %.1f s (%s%s%s)\n", secondsSince(start),
                        answer.error ? answer.errorName.c_str() : "a reply",
                        answer.message.empty() ? "" : ": ", answer.message.c_str());
            return 0;
        }
        if (answer.errorName == "org.freedesktop.DBus.Error.ServiceUnknown") {
            std::printf("probe: the program is gone after %.1f s\n", secondsSince(start));
            return 1;
        }
    }
    std::printf("probe: not answered within %.0f s\n", maxSeconds);
    return 1;
}

DBusMessage* commandCall(const char* method) {
    return dbus_message_new_method_call(service, path, commands, method);
}

int commandFlood(const std::map<std::string, double>& o) {
    static const char* const methods[] = {"Screenshot", "TranslateScreenshot",
                                          "SilentScreenshotOCR", "ImageTranslate"};
    const long count = static_cast<long>(value(o, "count", 2000));
    int which = static_cast<int>(value(o, "method", 0));
    if (which < 0 || which > 3) which = 0;
    const int kinds = std::clamp(static_cast<int>(value(o, "kinds", 1)), 1, 4 - which);
    Sender sender;
    const auto start = Clock::now();
    long sent = 0;
    const double perSecond = value(o, "per-second", 0);
    for (long i = 0; i < count; ++i) {
        if (perSecond > 0)
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(i / perSecond)));
        sent += sender.send(commandCall(methods[which + i % kinds])) ? 1 : 0;
    }
    const double sending = secondsSince(start);
    const bool all = sender.awaitAnswers(sent, Clock::now() + std::chrono::seconds(300));
    std::string named = methods[which];
    for (int k = 1; k < kinds; ++k)
        named += std::string("/") + methods[which + k];
    std::printf("commands: %ld %s calls sent in %.2f s; %ld answered%s, the last %.2f s after the "
                "start\n",
                sent, named.c_str(), sending, sender.answers, all ? "" : " (not all)",
                secondsSince(start));
    return all ? 0 : 1;
}

int handOver(const std::map<std::string, double>& o) {
    const int count = static_cast<int>(value(o, "arguments", 40));
    const auto bytes = static_cast<std::size_t>(value(o, "kib", 1024) * 1024);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back("quillora://translate?text=" + std::to_string(i) +
                            std::string(bytes, 'h'));
    RawBusClient client;
    if (!client.connected()) return 1;
    const auto start = Clock::now();
    RawBusClient::Answer answer =
        client
            .callWithList(service, path, "org.quillora.Quillora", "HandleArguments", arguments,
                          std::chrono::seconds(300))
            .wait();
    const double answeredAfter = secondsSince(start);
    // And how soon the interface thread serves again.
    RawBusClient::Answer next = client
                                    .call(service, path, commands, "TranslateText",
                                          {"   ", "es", "localFast"}, std::chrono::seconds(300))
                                    .wait();
    std::printf("handover: %d arguments of %.0f KiB answered after %.2f s%s%s; a small call "
                "answered %.2f s after the start\n",
                count, bytes / 1024.0, answeredAfter, answer.error ? " with " : "",
                answer.error ? answer.errorName.c_str() : "", secondsSince(start));
    return answer.answered && next.answered ? 0 : 1;
}

// Owns both selections and never reads its connection again: every program that asks for
// their content waits until its own time limit.
int hungClipboard(const std::map<std::string, double>& o) {
    const double seconds = value(o, "seconds", 120);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
    XSync(display, False);
    const bool owns = XGetSelectionOwner(display, clipboard) == window &&
                      XGetSelectionOwner(display, XA_PRIMARY) == window;
    std::printf("hung-clipboard: %s CLIPBOARD and PRIMARY for %.0f s\n",
                owns ? "owns" : "could not take", seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    XCloseDisplay(display);
    return owns ? 0 : 1;
}

bool nameOwned(DBusConnection* connection) {
    DBusError error;
    dbus_error_init(&error);
    const bool owned = dbus_bus_name_has_owner(connection, service, &error);
    dbus_error_free(&error);
    return owned;
}

int quitBehind(const std::map<std::string, double>& o) {
    const int count = static_cast<int>(value(o, "commands", 12));
    // Each reads the clipboard or the selection; kinds alternate, as several callers would.
    static const char* const readers[] = {"TranslateClipboard", "TranslateSelection",
                                          "SpeakSelection"};
    Sender sender;
    for (int i = 0; i < count; ++i)
        sender.send(commandCall(readers[i % 3]));
    // Let them reach the program before the quit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    DBusPendingCall* pending = nullptr;
    DBusMessage* quit = commandCall("Quit");
    dbus_connection_send_with_reply(sender.connection, quit, &pending, 300000);
    dbus_message_unref(quit);
    dbus_connection_flush(sender.connection);
    double answeredAt = -1, goneAt = -1;
    while (secondsSince(start) < 300 && (answeredAt < 0 || goneAt < 0)) {
        dbus_connection_read_write_dispatch(sender.connection, 50);
        if (answeredAt < 0 && pending && dbus_pending_call_get_completed(pending))
            answeredAt = secondsSince(start);
        if (goneAt < 0 && !nameOwned(sender.connection)) goneAt = secondsSince(start);
    }
    if (pending) dbus_pending_call_unref(pending);
    std::printf("quit-behind: %d commands waiting; Quit answered after %.2f s, the program gone "
                "after %.2f s\n",
                count, answeredAt, goneAt);
    return goneAt >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bus_flood calls|proposals|probe|commands|handover|hung-clipboard|"
                     "quit-behind [--name value]...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const auto o = options(argc, argv, 2);
    if (mode == "calls") return calls(o);
    if (mode == "proposals") return proposals(o);
    if (mode == "probe") return probe(o);
    if (mode == "commands") return commandFlood(o);
    if (mode == "handover") return handOver(o);
    if (mode == "hung-clipboard") return hungClipboard(o);
    if (mode == "quit-behind") return quitBehind(o);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
