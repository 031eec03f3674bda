#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillora {

enum class LogLevel { debug, info, notice, error, fault };

std::string_view toString(LogLevel level);

// One argument of a formatted log line. As in the unified log, text is private unless the
// format marks it {public}: it prints as "<private>". Numbers and booleans print as they are.
class LogArg {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

    template <class T>
    requires(std::is_integral_v<std::remove_cvref_t<T>> &&
             !std::is_same_v<std::remove_cvref_t<T>, bool> &&
             !std::is_same_v<std::remove_cvref_t<T>, char>) LogArg(T v) {
        if constexpr (std::is_signed_v<std::remove_cvref_t<T>>)
            value_ = static_cast<std::int64_t>(v);
        else
            value_ = static_cast<std::uint64_t>(v);
    }
    LogArg(bool v) : value_(v) {}
    LogArg(double v) : value_(v) {}
    LogArg(float v) : value_(static_cast<double>(v)) {}
    LogArg(std::string v) : value_(std::move(v)) {}
    LogArg(std::string_view v) : value_(std::string(v)) {}
    LogArg(const char* v) : value_(std::string(v ? v : "(null)")) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

struct LogRecord {
    std::chrono::system_clock::time_point time;
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

// Where finished lines go. Sinks are called from any thread, one line at a time.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Expands an os_log-style format ("%{public}s", "%d", "%{bool,public}d", "%.1f", "%@", "%%")
// with the given arguments. Exposed for tests.
std::string formatLogMessage(std::string_view format, const std::vector<LogArg>& args);

// A category logger. Cheap to copy; every logger of the process shares the sinks of Log.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    template <class... A> void debug(std::string_view format, A&&... args) const {
        write(LogLevel::debug, format, {LogArg(std::forward<A>(args))...});
    }
    template <class... A> void info(std::string_view format, A&&... args) const {
        write(LogLevel::info, format, {LogArg(std::forward<A>(args))...});
    }
    // The unified log's "default" level.
    template <class... A> void notice(std::string_view format, A&&... args) const {
        write(LogLevel::notice, format, {LogArg(std::forward<A>(args))...});
    }
    template <class... A> void error(std::string_view format, A&&... args) const {
        write(LogLevel::error, format, {LogArg(std::forward<A>(args))...});
    }

    void write(LogLevel level, std::string_view format, const std::vector<LogArg>& args) const;

private:
    std::string subsystem_;
    std::string category_;
};

// The process loggers: one subsystem, six categories. Lines go to stderr and to
// $XDG_STATE_HOME/quillora/quillora.log unless sinks are set explicitly.
class Log {
public:
    static constexpr std::string_view subsystem = "com.quillora.app";

    static const Logger& app();
    static const Logger& capture();
    static const Logger& engine();
    static const Logger& ui();
    static const Logger& net();
    static const Logger& privacy();

    // Replaces every sink (tests install a memory sink; the app keeps the defaults).
    static void setSinks(std::vector<std::shared_ptr<LogSink>> sinks);
    // The standard sinks: stderr and the rotating log file.
    static std::vector<std::shared_ptr<LogSink>> defaultSinks();

    // A value that must never appear in a log line, whatever the format says: credentials
    // read from or written to the secret store are registered here and replaced by
    // "<redacted>" in every line. Values shorter than four bytes are not registered, since
    // scrubbing them would mangle ordinary text.
    static void registerSecret(std::string_view value);
    static std::string redact(std::string line);

    // Redacts a finished line and hands it to every sink. (Not named "emit": Qt defines that as
    // a macro.)
    static void dispatch(LogRecord record);
};

// A sink that writes to a file, creating its folder 0700 and the file 0600, and moving the
// file to "<name>.1" when it grows past maxBytes.
class FileLogSink : public LogSink {
public:
    explicit FileLogSink(std::string path, std::uintmax_t maxBytes = 4 * 1024 * 1024);
    ~FileLogSink() override;
    void write(const LogRecord& record) override;
    const std::string& path() const { return path_; }

private:
    struct State;
    std::string path_;
    std::uintmax_t maxBytes_;
    std::unique_ptr<State> state_;
};

// One line of text as the sinks render it: time, level, subsystem:category, message.
std::string renderLogLine(const LogRecord& record);

} // namespace quillora
