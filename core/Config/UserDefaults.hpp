#pragma once

#include "core/Config/DefaultsValue.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace quillora {

// The user-defaults store: a persistent domain kept in one JSON file and a registration domain
// in memory that answers for keys the user never wrote. Reads look at the persistent domain
// first. Every write is saved at once, atomically, so a crash never leaves a half-written file.
// Thread-safe; observers are called on the writing thread after the change, outside any lock.
class UserDefaults {
public:
    struct Options {
        // Passed to the atomic file writer; tests use it to kill a writer mid-save.
        std::function<void()> beforeCommit;
    };

    // Loads `file` now. A missing file is an empty store; a file that does not parse is moved
    // aside to "<file>.corrupt" (never deleted) and the store starts empty.
    explicit UserDefaults(std::filesystem::path file, Options options = {});
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's store: $XDG_CONFIG_HOME/quillora/defaults.json.
    static UserDefaults& standard();
    static std::filesystem::path standardFile();

    const std::filesystem::path& file() const { return file_; }

    // Adds `values` to the registration domain (replacing earlier registrations of the same
    // keys). Never written to disk.
    void registerDefaults(const DefaultsValue::Dictionary& values);

    // The raw value: persistent, else registered, else absent.
    std::optional<DefaultsValue> object(const std::string& key) const;

    // Typed reads with the usual coercions. Missing keys read false, 0 and 0.0.
    // bool: a number reads true when not zero, a string when it is "YES"/"true" (any case) or
    // a non-zero integer. integer/double: numbers convert, booleans read 0/1, strings parse
    // their leading number.
    bool boolValue(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    // A string, or a number written as text; absent for other types.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<DefaultsValue::Data> data(const std::string& key) const;
    std::optional<DefaultsValue::Array> array(const std::string& key) const;
    std::optional<DefaultsValue::Dictionary> dictionary(const std::string& key) const;
    // Absent unless the value is an array holding only strings.
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;

    void set(const DefaultsValue& value, const std::string& key);
    void removeObject(const std::string& key);

    bool hasPersistentValue(const std::string& key) const;
    DefaultsValue::Dictionary persistentDomain() const;

    // Writes the persistent domain again. False (and the error is logged) when it could not
    // be saved; the values stay in memory and the next write tries again.
    bool flush();

    using Observer = std::function<void(const std::string& key)>;
    // Keeps an observer registered while it lives. Move-only.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation() { cancel(); }
        void cancel();

    private:
        friend class UserDefaults;
        struct Link;
        Observation(std::shared_ptr<Link> link) : link_(std::move(link)) {}
        std::shared_ptr<Link> link_;
    };
    // Calls `observer` after every write of `key`, or of every key when `key` is empty.
    [[nodiscard]] Observation observe(const std::string& key, Observer observer);

private:
    struct Observers;
    void load();
    bool save(std::unique_lock<std::mutex>& fileLock);
    void notify(const std::string& key);

    std::filesystem::path file_;
    Options options_;
    mutable std::shared_mutex mutex_;
    std::mutex fileMutex_; // orders saves; taken before mutex_
    DefaultsValue::Dictionary persistent_;
    DefaultsValue::Dictionary registered_;
    std::shared_ptr<Observers> observers_;
};

} // namespace quillora
