#pragma once

#include "core/Base/AtomicFile.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/DefaultsValue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

// The user-defaults store: a persistent domain kept in one JSON file and a registration domain
// in memory that answers for keys the user never wrote. Reads look at the persistent domain
// first and see a write at once. A write never waits on the disk: it changes the memory and
// wakes one writer thread, which saves whatever arrived within `coalescing` in one atomic
// replacement of the file, so a crash leaves the old file or the new one, never a part, and a
// kill loses at most that interval's writes. flush() and the destructor save what is pending.
// Thread-safe; observers are called on the writing thread after the change, outside any lock.
class UserDefaults {
public:
    // A file larger than this is not settings: it is kept aside unread.
    static constexpr std::uintmax_t maxFileBytes = 16 * 1024 * 1024;
    // How many copies of unreadable files are kept beside the file ("<file>.corrupt",
    // "<file>.corrupt-2", ...); with all of them taken nothing more is moved or overwritten.
    static constexpr int keptAsideCopies = 9;

    struct Options {
        // Passed to the atomic file writer; tests use it to kill a writer mid-save.
        std::function<void()> beforeCommit;
        // What the writer waits on; borrowed, the system clock when null.
        Clock* clock = nullptr;
        // How long the writer lets writes gather before it saves them together.
        std::chrono::milliseconds coalescing{50};
        // Passed to the atomic file writer; tests play a full disk with them.
        FileWriteCalls fileCalls;
    };

    // Why the settings could not be saved: the writer's message (the system's reason in it)
    // and its errno (0 when the store keeps off the disk for this run).
    struct SaveFailure {
        std::string message;
        int error = 0;
    };
    // Told of the first failed save after a save that landed (or since the start): once per
    // run of failures, as the log is. Called on the thread that saved (the writer's, or
    // flush()'s caller's), outside the store's locks: it must neither wait nor call the store.
    using SaveFailureHandler = std::function<void(const SaveFailure&)>;

    // Loads `file` now. A missing file is a first start: an empty store. A file that cannot be
    // used (does not parse, is too large, is not a regular file: a folder, a pipe) is moved
    // aside to "<file>.corrupt" (never read, deleted or written through) and the store starts
    // empty. A link (a dotfile manager's) is followed as saves follow it and is never moved:
    // to a regular file it is read through, and saves replace that file, keeping the link; to
    // nothing (its target gone for a moment) it is a first start, and the first save makes the
    // target; to what is no regular file (a device, a pipe, a loop) nothing is opened, the store
    // starts empty and says so, and saves fail. What a link leads to that cannot be used is
    // copied aside, and the link kept. When the bytes cannot even be set aside, nothing is saved
    // over them: the store keeps its values in memory for this run and says so in the log.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(std::filesystem::path file, Options options);
    // Saves what is pending.
    ~UserDefaults();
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

    // Saves what is pending now, on the calling thread, and returns once it is on disk (at
    // once when nothing changed since the last save). False (and the error is logged) when it
    // could not be saved; the values stay in memory and the next write tries again.
    bool flush();
    // Times the file was replaced since the store was made.
    int savesCount() const;

    // Replaces the handler of failed saves (none: the log alone says it). Once this returns,
    // the old handler is not running and is never called again.
    void setSaveFailureHandler(SaveFailureHandler handler);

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
    void loadThroughLink();
    bool parse(const std::string& text);
    std::optional<std::filesystem::path> freeAsideName(const char* why);
    void moveAside(const char* why);
    void copyAside(const std::filesystem::path& from, const char* why);
    void changed();
    void writerLoop();
    bool save();
    bool saveLocked(std::optional<SaveFailure>& failure);
    void notify(const std::string& key);

    std::filesystem::path file_;
    Options options_;
    Clock& clock_;

    // Lock order: fileMutex_, then mutex_. writerMutex_ is never held while taking another.
    mutable std::shared_mutex mutex_;
    DefaultsValue::Dictionary persistent_;
    DefaultsValue::Dictionary registered_;
    std::uint64_t version_ = 0; // counts changes of persistent_

    mutable std::mutex fileMutex_; // orders saves
    std::uint64_t savedVersion_ = 0;
    bool keepOffDisk_ = false; // an unreadable file could not be moved aside
    bool lastSaveFailed_ = false;
    int saves_ = 0;

    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    bool pending_ = false;
    bool stopping_ = false;
    std::stop_source writerStop_;
    std::thread writer_;

    std::shared_ptr<Observers> observers_;

    std::mutex failureMutex_; // taken alone, held while the handler runs
    SaveFailureHandler onSaveFailure_;
};

} // namespace quillora
