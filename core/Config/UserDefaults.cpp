// Threads: any thread reads and writes; one writer thread per store (started by the first
// write) saves the file; flush() saves on its caller's thread.
//
// Why no write is lost: a write changes persistent_ and counts version_ under mutex_, and only
// then sets pending_ under writerMutex_. The writer clears pending_ before it takes its snapshot
// (under mutex_, inside save()). So a write whose pending_ was cleared by that save happened
// before the snapshot and is in it, and a write that comes later sets pending_ again and gets
// a save of its own. The writer's wait tests pending_ under writerMutex_, the lock the writing
// thread holds to set it and to start the writer, so no wake-up falls between its test and its
// sleep. A failed save leaves its changes pending until the next write or flush.
//
// Why an older save never replaces a newer one: saves (the writer's and flush()'s) run one at a
// time under fileMutex_, and each takes its snapshot inside it, so the file only moves forward;
// savedVersion_ lets a save with nothing new return without touching the disk.
//
// Why nothing deadlocks: the lock order is fileMutex_ then mutex_; writerMutex_, failureMutex_
// and the observers' lock are taken alone (the failure handler runs under failureMutex_ after
// the save has let go of fileMutex_, and may neither wait nor call the store); no lock is held
// while observers run or while the writer sleeps, and the coalescing sleep ends early when the
// store stops. The destructor holds no lock while it joins the writer, and the writer needs nothing
// from it to finish.

#include "core/Config/UserDefaults.hpp"

#include "core/Base/AtomicFile.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Base/Paths.hpp"
#include "core/Base/RegularFile.hpp"
#include "core/Logging/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillora {

struct UserDefaults::Observers {
    std::mutex mutex;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Observer>>> entries;
};

struct UserDefaults::Observation::Link {
    std::weak_ptr<Observers> observers;
    std::uint64_t id;
};

UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        cancel();
        link_ = std::move(other.link_);
    }
    return *this;
}

void UserDefaults::Observation::cancel() {
    if (!link_) return;
    if (auto obs = link_->observers.lock()) {
        std::lock_guard lock(obs->mutex);
        obs->entries.erase(link_->id);
    }
    link_.reset();
}

UserDefaults::UserDefaults(fs::path file) : UserDefaults(std::move(file), Options{}) {}

UserDefaults::UserDefaults(fs::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      observers_(std::make_shared<Observers>()) {
    load();
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(writerMutex_);
        stopping_ = true;
    }
    writerStop_.request_stop();
    writerWake_.notify_all();
    if (writer_.joinable()) writer_.join();
    flush();
}

fs::path UserDefaults::standardFile() {
    return Paths::configDir() / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    // The last save happens at exit and may log: the loggers must be made first so that they
    // are destroyed after the store.
    static const bool loggersMade = (Log::redact({}), Log::app(), true);
    (void)loggersMade;
    static UserDefaults defaults(standardFile());
    return defaults;
}

void UserDefaults::load() {
    removeStaleAtomicWriteTemporaries(file_);
    struct stat link {};
    if (::lstat(file_.c_str(), &link) != 0) {
        const int error = errno;
        if (error == ENOENT) return; // a first start: an empty store
        // Not even its status: nothing there can be moved either, and a save would fail too.
        Log::app().error("无法读取用户设置文件（%{public}s），从空白开始", std::strerror(error));
        return;
    }
    if (S_ISLNK(link.st_mode)) {
        loadThroughLink();
        return;
    }
    std::string text;
    switch (regularfile::read(file_, maxFileBytes, text)) {
    case regularfile::Outcome::ok:
        break;
    case regularfile::Outcome::missing: // gone since the status was taken
        return;
    case regularfile::Outcome::notRegular:
        moveAside("不是普通文件");
        return;
    case regularfile::Outcome::tooLarge:
        moveAside("过大");
        return;
    case regularfile::Outcome::cannotOpen:
    case regularfile::Outcome::readFailed:
        moveAside("无法读取");
        return;
    }
    if (!parse(text)) moveAside("无法解析");
}

// The user's own arrangement (a dotfile manager's link) stays as it is: what it leads to is
// read, never the link moved; what cannot be used is copied aside instead.
void UserDefaults::loadThroughLink() {
    const LinkEnd end = followLinks(file_);
    switch (end.kind) {
    case LinkEnd::Kind::missing:
        // A checkout replacing the target removes it for a moment: no settings yet, and the
        // first save makes the file where the link points.
        Log::app().notice("用户设置文件是链接，目标暂不存在：从空白开始，保存时写到链接指向处");
        return;
    case LinkEnd::Kind::other:
    case LinkEnd::Kind::unresolvable:
        // Opening a pipe waits for a writer for ever, a device may never end: nothing is opened
        // or moved, and saves refuse to write through it.
        Log::app().error("用户设置文件是链接，但指向的不是普通文件（或链接成环）：不打开也不移动，"
                         "本次从默认设置开始");
        return;
    case LinkEnd::Kind::regular:
        break;
    }
    std::string text;
    switch (regularfile::read(end.path, maxFileBytes, text)) {
    case regularfile::Outcome::ok:
        if (!parse(text)) copyAside(end.path, "无法解析");
        return;
    case regularfile::Outcome::missing:
        return; // gone since it was followed: as above, no settings yet
    case regularfile::Outcome::notRegular:
        Log::app().error("用户设置文件是链接，但指向的不是普通文件：不打开也不移动，"
                         "本次从默认设置开始");
        return;
    case regularfile::Outcome::tooLarge:
        copyAside(end.path, "过大");
        return;
    case regularfile::Outcome::cannotOpen:
    case regularfile::Outcome::readFailed:
        copyAside(end.path, "无法读取");
        return;
    }
}

bool UserDefaults::parse(const std::string& text) {
    try {
        auto parsed = boundedjson::parse(text, false);
        if (parsed.is_discarded() || !parsed.is_object()) return false;
        DefaultsValue::Dictionary loaded;
        for (const auto& [key, item] : parsed.items())
            if (auto v = DefaultsValue::fromJSON(item)) loaded[key] = std::move(*v);
        persistent_ = std::move(loaded);
        return true;
    } catch (const std::exception&) {
        // Whatever went wrong (not JSON, nested too deeply, out of memory), the program starts
        // with an empty store rather than not at all.
        return false;
    }
}

std::optional<fs::path> UserDefaults::freeAsideName(const char* why) {
    // An older kept copy is never replaced.
    for (int copy = 1; copy <= keptAsideCopies; ++copy) {
        fs::path aside(file_.string() + ".corrupt" +
                       (copy == 1 ? std::string() : "-" + std::to_string(copy)));
        struct stat taken {};
        if (::lstat(aside.c_str(), &taken) != 0) return aside;
    }
    keepOffDisk_ = true;
    Log::app().error("用户设置文件%{public}s，且旁边已留有 %{public}d 份旧副本：本次运行的设置"
                     "只保存在内存中，原文件保持不动",
                     why, keptAsideCopies);
    return std::nullopt;
}

void UserDefaults::moveAside(const char* why) {
    // Keep the user's bytes (or folder, or pipe) for inspection instead of reading through them
    // or overwriting them with the next save.
    const auto aside = freeAsideName(why);
    if (!aside) return;
    if (::rename(file_.c_str(), aside->c_str()) == 0) {
        Log::app().error("用户设置文件%{public}s，已另存为 %{public}s 并从空白开始", why,
                         aside->filename().string());
        return;
    }
    const int error = errno;
    keepOffDisk_ = true;
    Log::app().error("用户设置文件%{public}s，且无法移到一旁（%{public}s）：本次运行的设置"
                     "只保存在内存中，原文件保持不动",
                     why, std::strerror(error));
}

void UserDefaults::copyAside(const fs::path& from, const char* why) {
    // The bytes a link leads to, kept beside the link (whose folder is the user's) before the
    // next save replaces them; the link itself stays.
    const auto aside = freeAsideName(why);
    if (!aside) return;
    int error = 0;
    const regularfile::File source = regularfile::File::open(from);
    const int fd =
        source.isOpen()
            ? ::open(aside->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
            : -1;
    if (!source.isOpen())
        error = EACCES;
    else if (fd < 0)
        error = errno;
    std::string piece;
    for (std::uint64_t done = 0; fd >= 0 && error == 0 && done < source.size();) {
        const auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(source.size() - done, std::uint64_t{1} << 20));
        if (source.readAt(done, length, piece) != regularfile::Outcome::ok || piece.empty()) {
            error = EIO;
            break;
        }
        const std::string_view bytes(piece);
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        done += piece.size();
    }
    if (fd >= 0) {
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) ::unlink(aside->c_str());
    }
    if (error == 0) {
        Log::app().error("用户设置文件（链接指向的文件）%{public}s，已复制为 %{public}s，"
                         "链接保留，从空白开始",
                         why, aside->filename().string());
        return;
    }
    keepOffDisk_ = true;
    Log::app().error("用户设置文件（链接指向的文件）%{public}s，且无法复制到一旁（%{public}s）："
                     "本次运行的设置只保存在内存中，原文件保持不动",
                     why, std::strerror(error));
}

void UserDefaults::registerDefaults(const DefaultsValue::Dictionary& values) {
    std::unique_lock lock(mutex_);
    for (const auto& [key, value] : values)
        registered_[key] = value;
}

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    std::shared_lock lock(mutex_);
    if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

namespace {

std::optional<double> leadingNumber(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    double v = 0;
    const char* begin = s.data() + i;
    if (i < s.size() && s[i] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::optional<double> numeric(const DefaultsValue& v) {
    if (const auto* b = v.get<bool>()) return *b ? 1.0 : 0.0;
    if (const auto* i = v.get<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* d = v.get<double>()) return *d;
    if (const auto* s = v.get<std::string>()) return leadingNumber(*s);
    return std::nullopt;
}

std::string lowerASCII(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

bool UserDefaults::boolValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (const auto* s = v->get<std::string>()) {
        std::string lower = lowerASCII(*s);
        if (lower == "yes" || lower == "true") return true;
        auto n = leadingNumber(*s);
        return n && static_cast<std::int64_t>(*n) != 0;
    }
    auto n = numeric(*v);
    return n && *n != 0;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (const auto* i = v->get<std::int64_t>()) return *i;
    auto n = numeric(*v);
    if (!n || !std::isfinite(*n)) return 0;
    if (*n >= 9.2e18) return INT64_MAX;
    if (*n <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(*n);
}

double UserDefaults::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    return numeric(*v).value_or(0);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (const auto* s = v->get<std::string>()) return *s;
    if (const auto* b = v->get<bool>()) return *b ? "1" : "0";
    if (const auto* i = v->get<std::int64_t>()) return std::to_string(*i);
    if (const auto* d = v->get<double>()) {
        std::ostringstream out;
        out.precision(17);
        out << *d;
        return out.str();
    }
    return std::nullopt;
}

std::optional<DefaultsValue::Data> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsValue::Data>()) return *v->get<DefaultsValue::Data>();
    return std::nullopt;
}

std::optional<DefaultsValue::Array> UserDefaults::array(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsValue::Array>()) return *v->get<DefaultsValue::Array>();
    return std::nullopt;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::dictionary(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsValue::Dictionary>()) return *v->get<DefaultsValue::Dictionary>();
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    auto a = array(key);
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const auto& item : *a) {
        const auto* s = item.get<std::string>();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

void UserDefaults::set(const DefaultsValue& value, const std::string& key) {
    {
        std::unique_lock lock(mutex_);
        persistent_[key] = value;
        ++version_;
    }
    changed();
    notify(key);
}

void UserDefaults::removeObject(const std::string& key) {
    {
        std::unique_lock lock(mutex_);
        if (persistent_.erase(key) == 0) return;
        ++version_;
    }
    changed();
    notify(key);
}

void UserDefaults::changed() {
    {
        std::lock_guard lock(writerMutex_);
        pending_ = true;
        if (stopping_) return; // the destructor's flush saves it
        if (!writer_.joinable()) {
            try {
                writer_ = std::thread([this] { writerLoop(); });
            } catch (const std::system_error&) {
                // No thread to be had: this one write is saved by its caller instead.
            }
        }
        if (writer_.joinable()) {
            writerWake_.notify_one();
            return;
        }
        pending_ = false;
    }
    save();
}

void UserDefaults::writerLoop() {
    std::unique_lock lock(writerMutex_);
    for (;;) {
        writerWake_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) return;
        lock.unlock();
        // Let a burst gather: a drag or a run of finished translations becomes one save.
        clock_.sleepFor(options_.coalescing, writerStop_.get_token());
        lock.lock();
        if (stopping_) return;
        pending_ = false;
        lock.unlock();
        save();
        lock.lock();
    }
}

bool UserDefaults::hasPersistentValue(const std::string& key) const {
    std::shared_lock lock(mutex_);
    return persistent_.count(key) > 0;
}

DefaultsValue::Dictionary UserDefaults::persistentDomain() const {
    std::shared_lock lock(mutex_);
    return persistent_;
}

bool UserDefaults::flush() {
    {
        std::lock_guard lock(writerMutex_);
        pending_ = false;
    }
    return save();
}

int UserDefaults::savesCount() const {
    std::lock_guard lock(fileMutex_);
    return saves_;
}

bool UserDefaults::save() {
    std::optional<SaveFailure> failure;
    const bool saved = saveLocked(failure);
    if (failure) {
        std::lock_guard lock(failureMutex_);
        if (onSaveFailure_) onSaveFailure_(*failure);
    }
    return saved;
}

bool UserDefaults::saveLocked(std::optional<SaveFailure>& failure) {
    std::lock_guard fileLock(fileMutex_);
    std::string text;
    std::uint64_t version = 0;
    {
        std::shared_lock lock(mutex_);
        version = version_;
        if (version == savedVersion_) return !keepOffDisk_;
        if (!keepOffDisk_) text = DefaultsValue(persistent_).toJSON().dump(2);
    }
    if (keepOffDisk_) {
        // The log said why at the start; the user hears it at the first change that is lost.
        if (!lastSaveFailed_) failure = SaveFailure{"用户设置文件无法使用，也无法移到一旁", 0};
        lastSaveFailed_ = true;
        return false;
    }
    text += '\n';
    try {
        AtomicWriteOptions opts;
        opts.beforeRename = options_.beforeCommit;
        opts.calls = options_.fileCalls;
        writeFileAtomically(file_, text, opts);
    } catch (const FileError& e) {
        // Said once per run of failures: the writer tries again at every write.
        if (!lastSaveFailed_) {
            Log::app().error("用户设置保存失败：%{public}s", e.message());
            failure = SaveFailure{e.message(), static_cast<int>(e.code())};
        }
        lastSaveFailed_ = true;
        return false;
    }
    if (lastSaveFailed_) Log::app().info("用户设置又能保存了");
    lastSaveFailed_ = false;
    savedVersion_ = version;
    ++saves_;
    return true;
}

void UserDefaults::setSaveFailureHandler(SaveFailureHandler handler) {
    std::lock_guard lock(failureMutex_);
    onSaveFailure_ = std::move(handler);
}

UserDefaults::Observation UserDefaults::observe(const std::string& key, Observer observer) {
    std::lock_guard lock(observers_->mutex);
    std::uint64_t id = observers_->nextID++;
    observers_->entries[id] = {key, std::make_shared<Observer>(std::move(observer))};
    return Observation(std::make_shared<Observation::Link>(Observation::Link{observers_, id}));
}

void UserDefaults::notify(const std::string& key) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(observers_->mutex);
        for (const auto& [id, entry] : observers_->entries)
            if (entry.first.empty() || entry.first == key) targets.push_back(entry.second);
    }
    for (const auto& t : targets)
        (*t)(key);
}

} // namespace quillora
