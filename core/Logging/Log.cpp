/*
 * Turns a format string and typed arguments into a finished message and hands it to the sinks
 * shared by the whole process. Logger::write expands the format, then Log::dispatch redacts
 * registered secrets in the result and passes the record to each sink, which renders and writes
 * it. Sinks and secrets live in one function-local state under two separate locks. If no sinks
 * were set before the first record is dispatched, the standard ones are installed at that moment.
 */
#include "core/Logging/Log.hpp"

#include "core/Base/Paths.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "default";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "default";
}

namespace {

struct Conversion {
    bool isPublic = false;
    bool isPrivate = false;
    bool isBool = false;
    std::string printfSpec; // e.g. "%.1f", rebuilt without the {…} part and length modifiers
    char conv = 0;
};

// `spec` must end in its conversion character, because the integer path inserts the length
// modifier just before it. Results longer than the buffer are cut to 127 characters by snprintf.
std::string formatNumber(const std::string& spec, char conv, const LogArg::Value& v) {
    char buf[128];
    auto asDouble = [&]() -> double {
        if (auto* d = std::get_if<double>(&v)) return *d;
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
        if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
        return 0.0;
    };
    switch (conv) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        std::snprintf(buf, sizeof buf, spec.c_str(), asDouble());
        return buf;
    default:
        break;
    }
    // The value is kept in both signednesses so that the conversion character decides how it
    // prints: -1 under %x becomes sixteen f's.
    long long sv = 0;
    unsigned long long uv = 0;
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        sv = *i;
        uv = static_cast<unsigned long long>(*i);
    } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
        sv = static_cast<long long>(*u);
        uv = *u;
    } else if (auto* b = std::get_if<bool>(&v)) {
        sv = uv = *b ? 1 : 0;
    } else if (auto* d = std::get_if<double>(&v)) {
        sv = static_cast<long long>(*d);
        uv = static_cast<unsigned long long>(sv);
    }
    std::string s = spec;
    // The arguments passed below are long long, so the spec has to say so: "%5d" becomes "%5lld".
    s.insert(s.size() - 1, "ll");
    if (conv == 'd' || conv == 'i')
        std::snprintf(buf, sizeof buf, s.c_str(), sv);
    else
        std::snprintf(buf, sizeof buf, s.c_str(), uv);
    return buf;
}

// The order of the checks matters: text is settled first and is private by default, while a number
// is hidden only on request. Text never reaches formatNumber.
std::string renderArg(const Conversion& c, const LogArg* arg) {
    if (!arg) return "<missing>";
    const auto& v = arg->value();
    if (const auto* s = std::get_if<std::string>(&v)) {
        // Text is private unless the format says public.
        if (!c.isPublic) return "<private>";
        return *s;
    }
    if (c.isPrivate) return "<private>";
    if (c.isBool) {
        bool b = false;
        if (auto* x = std::get_if<bool>(&v))
            b = *x;
        else if (auto* i = std::get_if<std::int64_t>(&v))
            b = *i != 0;
        else if (auto* u = std::get_if<std::uint64_t>(&v))
            b = *u != 0;
        else if (auto* d = std::get_if<double>(&v))
            b = *d != 0;
        return b ? "true" : "false";
    }
    // A number under %s or %@ must not reach printf with that conversion, which would read it as a
    // pointer, so a numeric spec is substituted: 0.5 prints through %g as "0.5".
    if (c.conv == 's' || c.conv == '@') {
        if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
        if (auto* d = std::get_if<double>(&v)) return formatNumber("%g", 'g', *d);
        return formatNumber("%d", 'd', v);
    }
    return formatNumber(c.printfSpec, c.conv, v);
}

} // namespace

// Copies plain text and expands each conversion in three steps: the optional {…} flags, then
// flags, width and precision, then the conversion character. `i` stays on the percent sign while
// `j` scans ahead, so a malformed tail can still be copied as it stands. Arguments beyond the last
// conversion are ignored.
std::string formatLogMessage(std::string_view format, const std::vector<LogArg>& args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char ch = format[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion c;
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '{') {
            std::size_t close = format.find('}', j);
            // Without a closing brace the conversion has no end, so the rest of the format is
            // printed verbatim.
            if (close == std::string_view::npos) {
                out.append(format.substr(i));
                break;
            }
            std::string_view flags = format.substr(j + 1, close - j - 1);
            std::size_t start = 0;
            // The bound includes the end so that an empty list or a trailing comma yields one last
            // empty flag, which matches nothing. For "bool,public" the passes start at 0 and 5.
            while (start <= flags.size()) {
                std::size_t comma = flags.find(',', start);
                std::string_view f = flags.substr(
                    start, comma == std::string_view::npos ? flags.size() - start : comma - start);
                if (f == "public")
                    c.isPublic = true;
                else if (f == "private" || f == "sensitive")
                    c.isPrivate = true;
                else if (f == "bool" || f == "BOOL")
                    c.isBool = true;
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            j = close + 1;
        }
        std::string spec = "%";
        while (j < format.size() &&
               std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
            spec += format[j++];
        // Length modifiers are skipped, not kept, because formatNumber adds its own: "%zu" is
        // stored as "%u" and printed as "%llu".
        while (j < format.size() &&
               std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        c.conv = format[j];
        spec += c.conv;
        c.printfSpec = spec;
        // Private wins over public, in whichever order the two flags are written.
        if (c.isPrivate) c.isPublic = false;
        const LogArg* arg = next < args.size() ? &args[next] : nullptr;
        // Advances even when the argument is missing, so each further conversion also prints
        // "<missing>".
        ++next;
        out += renderArg(c, arg);
        // Leaves `i` on the conversion character; the loop's increment then steps past it.
        i = j;
    }
    return out;
}

namespace {

// `mutex` guards `configured` and `sinks`, `secretsMutex` guards `secrets`. The two are not held
// together: redact has released its lock before dispatch takes the other.
struct LogState {
    std::shared_mutex mutex;
    bool configured = false;
    std::vector<std::shared_ptr<LogSink>> sinks;
    std::mutex secretsMutex;
    std::set<std::string> secrets;
};

LogState& state() {
    // Built on first use, so logging also works from the initialisers of other static objects.
    static LogState s;
    return s;
}

// Debug lines are for developers: the standard sinks drop them unless QUILLORA_LOG_DEBUG=1.
bool debugWanted() {
    const char* v = std::getenv("QUILLORA_LOG_DEBUG");
    return v && std::string_view(v) == "1";
}

class StderrSink : public LogSink {
public:
    void write(const LogRecord& r) override {
        if (r.level == LogLevel::debug && !debugWanted()) return;
        // Static, so that several instances still take turns on the one stderr stream.
        static std::mutex m;
        std::lock_guard lock(m);
        std::string line = renderLogLine(r);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

} // namespace

std::string renderLogLine(const LogRecord& r) {
    using namespace std::chrono;
    auto t = system_clock::to_time_t(r.time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[80];
    // The milliseconds within the second; tm has no field for them.
    auto ms = duration_cast<milliseconds>(r.time.time_since_epoch()).count() % 1000;
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    std::string line = stamp;
    line += ' ';
    line += toString(r.level);
    line += " [";
    line += r.subsystem;
    line += ':';
    line += r.category;
    line += "] ";
    line += r.message;
    return line;
}

void Logger::write(LogLevel level, std::string_view format, const std::vector<LogArg>& args) const {
    // The arguments are expanded before dispatch, so redaction also sees text that came in through
    // them.
    LogRecord r{std::chrono::system_clock::now(), level, subsystem_, category_,
                formatLogMessage(format, args)};
    Log::dispatch(std::move(r));
}

// Each accessor owns a function-local logger, built on its first call and returned by reference
// from then on.
#define QUILLORA_LOGGER(fn, cat)                                                                   \
    const Logger& Log::fn() {                                                                      \
        static const Logger logger{std::string(subsystem), cat};                                   \
        return logger;                                                                             \
    }
QUILLORA_LOGGER(app, "app")
QUILLORA_LOGGER(capture, "capture")
QUILLORA_LOGGER(engine, "engine")
QUILLORA_LOGGER(ui, "ui")
QUILLORA_LOGGER(net, "net")
QUILLORA_LOGGER(privacy, "privacy")
#undef QUILLORA_LOGGER

void Log::setSinks(std::vector<std::shared_ptr<LogSink>> sinks) {
    auto& s = state();
    // The exclusive lock waits for sinks that are still writing. An empty list also counts as
    // configured, which silences logging instead of bringing the standard sinks back.
    std::unique_lock lock(s.mutex);
    s.sinks = std::move(sinks);
    s.configured = true;
}

std::vector<std::shared_ptr<LogSink>> Log::defaultSinks() {
    return {std::make_shared<StderrSink>(),
            std::make_shared<FileLogSink>((Paths::stateDir() / "quillora.log").string())};
}

void Log::registerSecret(std::string_view value) {
    if (value.size() < 4) return;
    auto& s = state();
    std::lock_guard lock(s.secretsMutex);
    s.secrets.emplace(value);
}

std::string Log::redact(std::string line) {
    auto& s = state();
    std::lock_guard lock(s.secretsMutex);
    // Longest first, so that a secret containing another is removed whole.
    std::vector<const std::string*> order;
    // The pointers refer to elements of the set and hold only while the lock does.
    for (const auto& v : s.secrets)
        order.push_back(&v);
    // With "abcd" and "abcdef" registered, taking the shorter first would turn "abcdef" into
    // "<redacted>ef".
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
    for (const std::string* secret : order) {
        for (std::size_t pos = line.find(*secret); pos != std::string::npos;
             pos = line.find(*secret, pos)) {
            line.replace(pos, secret->size(), "<redacted>");
            // Ten is the length of "<redacted>". Searching on from behind it keeps a secret such
            // as "redacted" from matching its own replacement forever.
            pos += 10;
        }
    }
    return line;
}

void Log::dispatch(LogRecord record) {
    record.message = redact(std::move(record.message));
    auto& s = state();
    {
        // Sinks run under the shared lock, so several threads may be in the same sink at once and
        // each sink needs its own lock. A sink must not log or replace the sinks from its write,
        // as its thread already holds this mutex.
        std::shared_lock lock(s.mutex);
        if (s.configured) {
            for (auto& sink : s.sinks)
                sink->write(record);
            return;
        }
    }
    {
        std::unique_lock lock(s.mutex);
        // Checked again because another thread may have set sinks between the two locks. Whatever
        // defaultSinks calls must not log, since the mutex is held exclusively here.
        if (!s.configured) {
            s.sinks = defaultSinks();
            s.configured = true;
        }
    }
    // A shared_mutex cannot be downgraded, so the exclusive lock is given up first and a shared
    // one taken for writing.
    std::shared_lock lock(s.mutex);
    for (auto& sink : s.sinks)
        sink->write(record);
}

// `fd` is -1 while no file is open. `size` tracks the file's length so that not every write has to
// ask for it.
struct FileLogSink::State {
    std::mutex mutex;
    int fd = -1;
    std::uintmax_t size = 0;
};

FileLogSink::FileLogSink(std::string path, std::uintmax_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes), state_(std::make_unique<State>()) {}

FileLogSink::~FileLogSink() {
    if (state_->fd >= 0) ::close(state_->fd);
}

void FileLogSink::write(const LogRecord& record) {
    if (record.level == LogLevel::debug && !debugWanted()) return;
    std::lock_guard lock(state_->mutex);
    namespace fs = std::filesystem;
    // The size is checked before writing, so a file may pass the limit by its last line, and lines
    // are not split between two files.
    if (state_->fd >= 0 && state_->size >= maxBytes_) {
        ::close(state_->fd);
        state_->fd = -1;
        std::error_code ec;
        // The rename replaces an earlier ".1", so one old file is kept. If it fails, the same file
        // is reopened below and rotation is tried again at the next write.
        fs::rename(path_, path_ + ".1", ec);
    }
    // The file is opened on the first write and after a rotation; a failed open drops this line
    // and is retried with the next.
    if (state_->fd < 0) {
        createPrivateDirectories(fs::path(path_).parent_path());
        state_->fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (state_->fd < 0) return; // logging must never take the program down
        struct stat st {};
        // The file may hold lines from an earlier run, which count toward the limit.
        state_->size = ::fstat(state_->fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    std::string line = renderLogLine(record);
    line += '\n';
    ssize_t n = ::write(state_->fd, line.data(), line.size());
    if (n > 0) state_->size += static_cast<std::uintmax_t>(n);
}

} // namespace quillora
