// Threads: three locks are shared here: the statement cache's mutex, the mutex of the table of
// files, and each file's read gate. The first two are held just for a look-up or an insertion,
// never while SQLite runs, a caller's code does or another lock is held. The read gate is held
// shared by a connection that reads its file as unchanging (immutable), while it opens and
// probes the file and from its first statement handed out until the last is back, and
// exclusive by a connection that joins or leaves the file's writers (on opening read-write, on
// closing), for an update of counters. Only a joining connection can wait for it, for the
// immutable reads in flight, which take no other lock and wait for nothing (a leaving one
// finds none: no immutable read begins while a writer is open). A thread never opens or
// closes a connection while a statement of an immutable connection to the same file is out on
// that thread (each store is used by one thread at a time, and opens or replaces its
// connection only with none of its statements out and no transaction open), so the wait
// always ends, and nothing can deadlock. The other wait, the lock wait of giveUpWaitingOnStop,
// is a bounded wait for the stop token on a mutex of its own, which a stop asked for before
// it begins or while it lasts ends at once: no wake-up can be missed. A checked-out statement
// is owned by one holder until it is checked in, so no two threads ever step the same
// statement; the count of a connection's uses is atomic, as a read-write connection's cache
// may serve several threads. The connection is closed (and replaced) only by its own thread,
// with none of its uses running.
#include "core/Persistence/SQLiteDatabase.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Logging/Log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace quillora {

namespace {

std::string messageOf(sqlite3* handle) {
    const char* message = handle ? sqlite3_errmsg(handle) : nullptr;
    return (message && *message) ? std::string(message)
                                 : std::string(HistoryStoreError::unknownMessage);
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// SQLite's answers when a file or its folder cannot be written now: a read-only file, folder
// or mount (READONLY; CANTOPEN when the log cannot be made), a full disk (FULL; IOERR when the
// log's index cannot be sized or a page not written).
bool cannotWrite(int code) {
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_IOERR:
        return true;
    default:
        return false;
    }
}

// `path` as the path of an SQLite file name URI: each of its segments percent-encoded.
std::string uriPath(std::string_view path) {
    std::string out;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        out += percentEncode(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

struct SQLiteDatabase::FileUsers {
    // See the top of the file.
    std::shared_mutex gate;
    // Connections waiting to join the writers; open read-write; how many ever joined; how many
    // that were set up have closed.
    std::atomic<int> joining{0};
    std::atomic<int> writers{0};
    std::atomic<std::uint64_t> joins{0};
    std::atomic<std::uint64_t> leaves{0};
    // A log line has said that the file is read-only, and none since that it writes again.
    std::atomic<bool> toldReadOnly{false};

    // The one record of the file at `path` while a connection to it is open.
    static std::shared_ptr<FileUsers> of(const std::string& path) {
        static std::mutex mutex;
        static std::map<std::string, std::weak_ptr<FileUsers>> files;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        const std::string key = error ? path : absolute.lexically_normal().string();
        std::lock_guard lock(mutex);
        std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
        std::weak_ptr<FileUsers>& slot = files[key];
        std::shared_ptr<FileUsers> users = slot.lock();
        if (!users) slot = users = std::make_shared<FileUsers>();
        return users;
    }
};

SQLiteDatabase::SQLiteDatabase(const std::string& path)
    : path_(path), fileExisted_(exists(path)), users_(FileUsers::of(path)) {
    open();
}

void SQLiteDatabase::open() {
    logExisted_ = exists(path_ + "-wal");
    indexExisted_ = exists(path_ + "-shm");
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(path_.c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        std::string message = messageOf(handle);
        const int code = handle ? sqlite3_extended_errcode(handle) : result;
        sqlite3_close(handle);
        throw HistoryStoreError::open(std::move(message), code);
    }
    handle_ = handle;
    // Before its first statement, which may write: immutable readers of the file are let
    // finish, and read it no further while this connection is open.
    if (sqlite3_db_readonly(handle_, "main") != 1) {
        // Said first, so that no immutable read begins meanwhile (the gate lets a reader in
        // ahead of a waiting writer).
        ++users_->joining;
        std::unique_lock gate(users_->gate);
        --users_->joining;
        ++users_->writers;
        ++users_->joins;
        joined_ = true;
    }
    applyLockWait();
    // The log keeps committed transactions whole across a crash; a file system that cannot
    // hold it leaves the connection in its default journal mode, which still works.
    char* error = nullptr;
    if (sqlite3_exec(handle_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error) != SQLITE_OK) {
        // A file that cannot be written fails its first statement the same way, and its store
        // says so (reading the file read-only where it can).
        if (!(fileExisted_ && cannotWrite(errorCode())))
            Log::app().error("SQLite: write-ahead log not available: %{public}s",
                             std::string(error ? error : HistoryStoreError::unknownMessage));
    } else {
        // With the log, a commit need not wait for the disk (stores are written on the
        // interface thread: a history line per translation, a vocabulary record per look-up).
        // A crash or kill of the program still loses no committed transaction; only a power
        // loss may take the last few, and never the database's consistency.
        sqlite3_exec(handle_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    sqlite3_free(error);
}

SQLiteDatabase::~SQLiteDatabase() {
    close();
}

void SQLiteDatabase::close() noexcept {
    // sqlite3_close refuses to close while statements are alive; every checked-out one has
    // been checked in by now (a statement never outlives its store's connection, and the
    // connection is replaced only with none out).
    for (auto& [sql, statement] : idle_)
        sqlite3_finalize(statement);
    idle_.clear();
    sqlite3_close(handle_);
    handle_ = nullptr;
    immutable_ = false;
    if (reading_.owns_lock()) reading_.unlock();
    if (joined_) {
        // After the close, whose checkpoint may write the file itself.
        std::unique_lock gate(users_->gate);
        // One that was set up may have written: an unchanging view of the file is stale then.
        if (state_ == SetUp::done) ++users_->leaves;
        --users_->writers;
        joined_ = false;
    }
}

void SQLiteDatabase::setUpForStore(std::function<void()> setUp, std::string readProbe) {
    setUp_ = std::move(setUp);
    readProbe_ = std::move(readProbe);
    finishSetUp(true);
}

void SQLiteDatabase::finishSetUp(bool atOpen) {
    state_ = SetUp::pending;
    settingUp_ = true;
    try {
        setUp_();
    } catch (const HistoryStoreError& error) {
        settingUp_ = false;
        if (error.lockedOut()) {
            // The store is kept: its next statement runs the set-up again.
            if (!atOpen) throw;
            Log::app().error("本地存储暂被其他程序占用：%{public}s 下次使用时再打开（%{public}s）",
                             fileName(path_), error.message());
            return;
        }
        // A file made just now holds nothing to read; one that cannot be read either keeps
        // the error that says why the store is absent.
        if (!fileExisted_ || !cannotWrite(error.sqliteCode()) || !reopenReadOnly()) throw;
        state_ = SetUp::readOnly;
        logReadOnly(error.message());
        return;
    } catch (...) {
        settingUp_ = false;
        throw;
    }
    settingUp_ = false;
    if (sqlite3_db_readonly(handle_, "main") == 1) {
        // Opened read-only by SQLite itself (a file that may not be written): tried again as
        // one opened read-only here.
        state_ = SetUp::readOnly;
        seenJoins_ = users_->joins;
        seenLeaves_ = users_->leaves;
        logReadOnly(sqlite3_errstr(SQLITE_READONLY));
        return;
    }
    state_ = SetUp::done;
    logWritable();
}

bool SQLiteDatabase::reopenReadOnly() {
    close();
    // No connection of the program joins the writers while this one decides how to read the
    // file, and reads it first.
    std::shared_lock gate(users_->gate);
    const bool alone = users_->writers == 0;
    if (alone) removeUnusedLogFiles();
    // Without a log (or with an empty one) the file itself holds every committed transaction:
    // with no connection of the program able to write it, it is read as an unchanging file
    // (immutable), with no lock and nothing made beside it, which is all a read-only folder
    // allows. A log that holds pages (left by a crash, or by a writer of the program) must be
    // read with the file, as immutable would not: SQLite reads it into private memory when its
    // index may be neither written nor grown (readonly_shm), and needs the index file for that,
    // else it makes one.
    std::error_code error;
    const auto logBytes = std::filesystem::file_size(path_ + "-wal", error);
    const bool logHoldsPages = !error && logBytes > 0;
    const bool immutable = alone && !logHoldsPages;
    const char* options = immutable                ? "immutable=1"
                          : exists(path_ + "-shm") ? "mode=ro&readonly_shm=1"
                                                   : "mode=ro";
    // An absolute path gets the empty authority, so that one beginning "//" is not taken for a
    // host.
    const std::string uri =
        (path_.starts_with('/') ? "file://" : "file:") + uriPath(path_) + "?" + options;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    handle_ = handle;
    immutable_ = immutable;
    seenJoins_ = users_->joins;
    seenLeaves_ = users_->leaves;
    applyLockWait();
    sqlite3_stmt* probe = nullptr;
    int result = sqlite3_prepare_v2(handle_, readProbe_.c_str(), -1, &probe, nullptr);
    if (result == SQLITE_OK && probe) result = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (result == SQLITE_ROW || result == SQLITE_DONE) return true;
    gate.unlock();
    close();
    return false;
}

bool SQLiteDatabase::othersChanged() const noexcept {
    // An unchanging view of the file is read no further once another connection can write it,
    // or wrote it; another connection's writing says that this one may write too.
    if (users_->leaves != seenLeaves_ || (immutable_ && users_->joining > 0)) return true;
    if (users_->writers == 0) return false;
    return immutable_ || users_->joins != seenJoins_;
}

bool SQLiteDatabase::writes(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const bool compiled = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()),
                                             &statement, nullptr) == SQLITE_OK &&
                          statement;
    const bool write = compiled && !sqlite3_stmt_readonly(statement);
    sqlite3_finalize(statement);
    return write;
}

void SQLiteDatabase::enterUse(std::string_view sql, bool write) {
    const bool first = inUse_++ == 0;
    // Inside an operation (a statement out, a transaction open, the set-up running) the
    // connection stays as it is.
    if (!first || settingUp_ || (state_ == SetUp::done && !immutable_)) return;
    try {
        if (handle_ && !sqlite3_get_autocommit(handle_)) {
            // A transaction on an unchanging view (SQLite begins one there) cannot move to the
            // file as written now: it ends, as a write there would.
            if (immutable_) {
                reading_ = std::shared_lock(users_->gate);
                if (othersChanged())
                    throw HistoryStoreError::step(readOnlyMessage, SQLITE_READONLY);
            }
            return;
        }
        if (state_ == SetUp::pending) {
            if (!handle_) open();
            // With the lock wait the caller asked for (none for the interface thread's uses).
            finishSetUp(false);
        }
        for (bool asked = false; state_ == SetUp::readOnly;) {
            if (immutable_) reading_ = std::shared_lock(users_->gate);
            if (!othersChanged() && (asked || !(write || writes(sql)))) return;
            // A change asked of the store, or the file's mode changed: read-write again.
            asked = true;
            close();
            open();
            finishSetUp(false);
        }
    } catch (...) {
        leaveUse();
        throw;
    }
}

void SQLiteDatabase::leaveUse() noexcept {
    if (--inUse_ == 0 && reading_.owns_lock()) reading_.unlock();
}

void SQLiteDatabase::removeUnusedLogFiles() const {
    // A log that was there before is someone's (a crash's, another connection's), and so is its
    // index. One this connection made and that holds nothing is only left over from a failed
    // first read (a full disk lets SQLite make both files but not size the index).
    if (logExisted_) return;
    const std::string log = path_ + "-wal";
    std::error_code error;
    if (exists(log)) {
        if (std::filesystem::file_size(log, error) != 0 || error) return;
        if (!std::filesystem::remove(log, error)) return;
    }
    if (!indexExisted_) std::filesystem::remove(path_ + "-shm", error);
}

void SQLiteDatabase::logReadOnly(const std::string& why) const {
    // Said once for each time the file turns read-only: a second connection to it (the glossary
    // pane's own) has nothing new to tell.
    if (users_->toldReadOnly.exchange(true)) return;
    Log::app().error(
        "本地存储只读：%{public}s 暂时只能读取，改动不会保存，下次改动时再试写入（%{public}s）",
        fileName(path_), why);
}

void SQLiteDatabase::logWritable() const {
    if (!users_->toldReadOnly.exchange(false)) return;
    Log::app().notice("本地存储恢复可写：%{public}s", fileName(path_));
}

std::string SQLiteDatabase::failureMessage(const char* sqliteMessage) const {
    // A store read-only now says so; anything else (the set-up's own failures among them) in
    // SQLite's words.
    if (state_ == SetUp::readOnly && (errorCode() & 0xff) == SQLITE_READONLY)
        return readOnlyMessage;
    return (sqliteMessage && *sqliteMessage) ? std::string(sqliteMessage) : messageOf(handle_);
}

bool SQLiteDatabase::isReadOnly() const noexcept {
    return handle_ && sqlite3_db_readonly(handle_, "main") == 1 && !othersChanged();
}

void SQLiteDatabase::exec(const std::string& sql) {
    enterUse(sql, false);
    const UseEnds ends{*this};
    char* error = nullptr;
    const int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        std::string message = failureMessage(error);
        sqlite3_free(error);
        throw HistoryStoreError::step(std::move(message), errorCode());
    }
    sqlite3_free(error);
}

sqlite3_stmt* SQLiteDatabase::compile(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw HistoryStoreError::prepare(errorMessage(), errorCode());
    }
    if (!statement) {
        // Text with no statement in it (only white space or comments) compiles to nothing.
        throw HistoryStoreError::prepare(errorMessage());
    }
    return statement;
}

sqlite3_stmt* SQLiteDatabase::prepare(const std::string& sql) {
    enterUse(sql, false);
    try {
        return compile(sql);
    } catch (...) {
        leaveUse();
        throw;
    }
}

void SQLiteDatabase::finalize(sqlite3_stmt* statement) noexcept {
    if (!statement) return;
    sqlite3_finalize(statement);
    leaveUse();
}

sqlite3_stmt* SQLiteDatabase::checkOut(std::string_view sql, const std::string*& key) {
    enterUse(sql, false);
    try {
        {
            std::lock_guard lock(cacheMutex_);
            auto slot = idle_.find(sql);
            if (slot == idle_.end()) slot = idle_.emplace(std::string(sql), nullptr).first;
            key = &slot->first;
            if (sqlite3_stmt* statement = std::exchange(slot->second, nullptr)) return statement;
        }
        // Compiled outside the lock; the slot stays so that the statement finds its way back.
        return compile(*key);
    } catch (...) {
        leaveUse();
        throw;
    }
}

void SQLiteDatabase::checkIn(const std::string& key, sqlite3_stmt* statement) noexcept {
    if (!statement) return;
    const UseEnds ends{*this};
    // The result of a reset repeats the last step's error, which its caller has had already.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    {
        std::lock_guard lock(cacheMutex_);
        const auto slot = idle_.find(key);
        if (slot != idle_.end() && !slot->second) {
            slot->second = statement;
            return;
        }
    }
    sqlite3_finalize(statement);
}

void SQLiteDatabase::transaction(const std::function<void()>& body) {
    // BEGIN IMMEDIATE writes: a read-only store tries to write again here, not inside.
    enterUse({}, true);
    const UseEnds ends{*this};
    exec("BEGIN IMMEDIATE");
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        // A failed COMMIT may already have ended the transaction; then this fails harmlessly.
        char* error = nullptr;
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, &error);
        sqlite3_free(error);
        throw;
    }
}

void SQLiteDatabase::giveUpWaitingOnStop(std::stop_token stop) {
    lockWaitStop_ = std::move(stop);
    // Takes the place of the busy time-out, whose wait it keeps (on every connection opened in
    // this one's place too).
    applyLockWait();
}

void SQLiteDatabase::setLockWaits(bool waits) noexcept {
    lockWaits_ = waits;
    applyLockWait();
}

void SQLiteDatabase::applyLockWait() noexcept {
    if (!handle_) return;
    if (!lockWaits_) {
        sqlite3_busy_timeout(handle_, 0);
    } else if (lockWaitStop_.stop_possible()) {
        sqlite3_busy_handler(handle_, &SQLiteDatabase::waitForLock, this);
    } else {
        sqlite3_busy_timeout(handle_, busyTimeoutMs);
    }
}

int SQLiteDatabase::waitForLock(void* database, int calls) {
    auto& self = *static_cast<SQLiteDatabase*>(database);
    const auto now = std::chrono::steady_clock::now();
    if (calls == 0) self.lockWaitStart_ = now;
    const auto left = std::chrono::milliseconds(busyTimeoutMs) - (now - self.lockWaitStart_);
    if (self.lockWaitStop_.stop_requested() || left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Short steps first, as SQLite's own wait takes them, so that a lock let go soon is taken
    // soon; the stop ends a step at once.
    const auto step = std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(std::min(1 << std::min(calls, 5), 25)));
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, self.lockWaitStop_, step, [] { return false; });
    return self.lockWaitStop_.stop_requested() ? 0 : 1;
}

std::string SQLiteDatabase::errorMessage() const {
    return failureMessage(nullptr);
}

int SQLiteDatabase::errorCode() const noexcept {
    return handle_ ? sqlite3_extended_errcode(handle_) : SQLITE_OK;
}

std::string SQLiteDatabase::text(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!bytes) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace quillora
