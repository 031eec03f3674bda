#include "core/Config/UserDefaults.hpp"

#include "core/Base/AtomicFile.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Base/Paths.hpp"
#include "core/Logging/Log.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

UserDefaults::UserDefaults(fs::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)),
      observers_(std::make_shared<Observers>()) {
    load();
}

fs::path UserDefaults::standardFile() {
    return Paths::configDir() / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFile());
    return defaults;
}

void UserDefaults::load() {
    removeStaleAtomicWriteTemporaries(file_);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec)) && !ec) return; // no file yet: an empty store
    try {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream buffer;
        if (in) buffer << in.rdbuf();
        // A file that cannot be read goes the way of one that does not parse: read as empty,
        // it would be replaced by the next save.
        if (!in || in.bad()) throw std::runtime_error("unreadable");
        auto parsed = boundedjson::parse(buffer.str(), false);
        if (parsed.is_discarded() || !parsed.is_object()) throw std::runtime_error("not an object");
        DefaultsValue::Dictionary loaded;
        for (const auto& [key, item] : parsed.items())
            if (auto v = DefaultsValue::fromJSON(item)) loaded[key] = std::move(*v);
        persistent_ = std::move(loaded);
        return;
    } catch (const std::exception&) {
        // Whatever went wrong (not JSON, nested too deeply, out of memory), the program starts
        // with an empty store rather than not at all.
    }
    // Keep the user's bytes for inspection instead of overwriting them with the next save.
    fs::rename(file_, fs::path(file_.string() + ".corrupt"), ec);
    Log::app().error("用户设置文件无法解析，已另存为 .corrupt 并从空白开始");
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
        std::unique_lock fileLock(fileMutex_);
        {
            std::unique_lock lock(mutex_);
            persistent_[key] = value;
        }
        save(fileLock);
    }
    notify(key);
}

void UserDefaults::removeObject(const std::string& key) {
    {
        std::unique_lock fileLock(fileMutex_);
        {
            std::unique_lock lock(mutex_);
            if (persistent_.erase(key) == 0) return;
        }
        save(fileLock);
    }
    notify(key);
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
    std::unique_lock fileLock(fileMutex_);
    return save(fileLock);
}

bool UserDefaults::save(std::unique_lock<std::mutex>&) {
    std::string text;
    {
        std::shared_lock lock(mutex_);
        text = DefaultsValue(persistent_).toJSON().dump(2);
    }
    text += '\n';
    try {
        AtomicWriteOptions opts;
        opts.beforeRename = options_.beforeCommit;
        writeFileAtomically(file_, text, opts);
        return true;
    } catch (const FileError& e) {
        Log::app().error("用户设置保存失败：%{public}s", e.message());
        return false;
    }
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
