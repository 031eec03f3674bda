#pragma once

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

// A session-bus client that speaks libdbus directly on whichever thread uses it, as another
// program would. It never goes through the toolkit's bus thread, which a program served in the
// same process uses to read its own calls, so a test can flood that program from threads of
// its own while the interface thread stands still. One thread at a time per client.
class RawBusClient {
public:
    // What came back for one call.
    struct Answer {
        bool answered = false; // false: the call's own time-out passed first
        bool error = false;
        std::string errorName;
        std::string message; // an error's text, or the first string of a reply
        std::vector<std::string> strings;
    };

    // A call on its way; its answer is read by wait() or answeredWithin().
    class Pending {
    public:
        Pending() = default;
        Pending(DBusConnection* connection, DBusPendingCall* call)
            : connection_(connection), call_(call, &dbus_pending_call_unref) {}
        bool valid() const { return call_ != nullptr; }
        // Blocks until the answer or the call's time-out.
        Answer wait() {
            if (!call_) return {};
            dbus_pending_call_block(call_.get());
            return take();
        }
        // Whether the answer arrives within `limit`, reading the connection meanwhile.
        bool answeredWithin(std::chrono::milliseconds limit) {
            if (!call_) return false;
            const auto deadline = std::chrono::steady_clock::now() + limit;
            // Reads at least once, however short the limit.
            for (;;) {
                if (dbus_pending_call_get_completed(call_.get())) return true;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                dbus_connection_read_write_dispatch(
                    connection_, static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
                if (dbus_pending_call_get_completed(call_.get())) return true;
                if (std::chrono::steady_clock::now() >= deadline) return false;
            }
        }

    private:
        Answer take() {
            Answer answer;
            DBusMessage* reply = dbus_pending_call_steal_reply(call_.get());
            if (!reply) return answer;
            answer.answered = true;
            if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
                answer.error = true;
                if (const char* name = dbus_message_get_error_name(reply)) answer.errorName = name;
            }
            // Timed out locally: libdbus makes the error itself.
            if (answer.errorName == DBUS_ERROR_NO_REPLY) answer.answered = false;
            DBusMessageIter it;
            if (dbus_message_iter_init(reply, &it)) {
                do {
                    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
                        const char* text = nullptr;
                        dbus_message_iter_get_basic(&it, &text);
                        answer.strings.emplace_back(text ? text : "");
                    }
                } while (dbus_message_iter_next(&it));
            }
            if (!answer.strings.empty()) answer.message = answer.strings.front();
            dbus_message_unref(reply);
            return answer;
        }

        DBusConnection* connection_ = nullptr;
        std::shared_ptr<DBusPendingCall> call_;
    };

    RawBusClient() {
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (connection_) dbus_connection_set_exit_on_disconnect(connection_, false);
    }
    ~RawBusClient() {
        if (!connection_) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    RawBusClient(const RawBusClient&) = delete;
    RawBusClient& operator=(const RawBusClient&) = delete;

    bool connected() const { return connection_ != nullptr; }

    // Sends `method` of `interface` with each of `strings` as a string argument.
    Pending call(const char* destination, const char* path, const char* interface,
                 const char* method, const std::vector<std::string>& strings,
                 std::chrono::milliseconds timeout) {
        DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
        DBusMessageIter it;
        dbus_message_iter_init_append(message, &it);
        for (const std::string& s : strings) {
            const char* text = s.c_str();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text);
        }
        return send(message, timeout);
    }

    // Sends `method` of `interface` with `list` as one array-of-strings argument.
    Pending callWithList(const char* destination, const char* path, const char* interface,
                         const char* method, const std::vector<std::string>& list,
                         std::chrono::milliseconds timeout) {
        DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
        DBusMessageIter it, array;
        dbus_message_iter_init_append(message, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
        for (const std::string& s : list) {
            const char* text = s.c_str();
            dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&it, &array);
        return send(message, timeout);
    }

    // Sends `message` (taken), built by the caller with any arguments.
    Pending send(DBusMessage* message, std::chrono::milliseconds timeout) {
        DBusPendingCall* pending = nullptr;
        if (connection_ && message &&
            dbus_connection_send_with_reply(connection_, message, &pending,
                                            static_cast<int>(timeout.count())) &&
            pending) {
            dbus_message_unref(message);
            return Pending(connection_, pending);
        }
        if (message) dbus_message_unref(message);
        return {};
    }

    // Writes out everything sent so far (a large call may still be on its way otherwise).
    void flush() {
        if (connection_) dbus_connection_flush(connection_);
    }

private:
    DBusConnection* connection_ = nullptr;
};

} // namespace quillora::test
