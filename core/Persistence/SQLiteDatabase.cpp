// Threads: the statement cache's mutex and the read-only log's set of files told are the only
// locks shared here. Each is held just for a look-up or an insertion, never while SQLite runs,
// a caller's code does or the other is held. The one
// wait, the lock wait of giveUpWaitingOnStop, is a bounded wait for the stop token on a mutex
// of its own, which a stop asked for before it begins or while it lasts ends at once: nothing
// can deadlock or miss a wake-up. A checked-out statement is owned by one holder until it is
// checked in, so no two threads ever step the same statement. The connection is closed (and
// replaced by a read-only one) only by the store's constructor and the destructor, when no
// other thread can hold it or a statement of it.
#include "core/Persistence/SQLiteDatabase.hpp"

#include "core/Logging/Log.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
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

// `path` as the path of an SQLite file name URI, every byte that could mean more there escaped.
std::string uriPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '-' || c == '_' ||
            c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const std::string& path)
    : path_(path), fileExisted_(exists(path)), logExisted_(exists(path + "-wal")),
      indexExisted_(exists(path + "-shm")) {
    sqlite3* handle = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        std::string message = messageOf(handle);
        const int code = handle ? sqlite3_extended_errcode(handle) : result;
        sqlite3_close(handle);
        throw HistoryStoreError::open(std::move(message), code);
    }
    handle_ = handle;
    sqlite3_busy_timeout(handle_, busyTimeoutMs);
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
    // been checked in by now (a statement never outlives its store's connection).
    for (auto& [sql, statement] : idle_)
        sqlite3_finalize(statement);
    idle_.clear();
    sqlite3_close(handle_);
    handle_ = nullptr;
}

void SQLiteDatabase::setUpForStore(const std::function<void()>& setUp,
                                   const std::string& readProbe) {
    try {
        setUp();
    } catch (const HistoryStoreError& error) {
        // A file made just now holds nothing to read; one that cannot be read either keeps
        // the error that says why the store is absent.
        if (!fileExisted_ || !cannotWrite(error.sqliteCode()) || !reopenReadOnly(readProbe)) throw;
        logReadOnly(error.message());
        return;
    }
    if (isReadOnly()) logReadOnly(sqlite3_errstr(SQLITE_READONLY));
}

bool SQLiteDatabase::reopenReadOnly(const std::string& readProbe) {
    close();
    removeUnusedLogFiles();
    // Without a log (or with an empty one) the file itself holds every committed transaction:
    // it is read as an unchanging file (immutable: the program is its one writer, and writes it
    // no more this run), with no lock and nothing made beside it, which is all a read-only
    // folder allows. A log that holds pages (left by a crash) must be read with the file, as
    // immutable would not: SQLite reads it into private memory when its index may be neither
    // written nor grown (readonly_shm), and needs the index file for that, else it makes one.
    std::error_code error;
    const auto logBytes = std::filesystem::file_size(path_ + "-wal", error);
    const bool logHoldsPages = !error && logBytes > 0;
    const char* options = !logHoldsPages           ? "immutable=1"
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
    sqlite3_busy_timeout(handle_, busyTimeoutMs);
    sqlite3_stmt* probe = nullptr;
    int result = sqlite3_prepare_v2(handle_, readProbe.c_str(), -1, &probe, nullptr);
    if (result == SQLITE_OK && probe) result = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (result == SQLITE_ROW || result == SQLITE_DONE) return true;
    close();
    return false;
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
    // Said once a run for each file: a second connection to it (the glossary pane's own) has
    // nothing new to tell.
    static std::mutex toldMutex;
    static std::set<std::string> told;
    {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path_, error);
        std::lock_guard lock(toldMutex);
        if (!told.insert(error ? path_ : absolute.lexically_normal().string()).second) return;
    }
    Log::app().error("本地存储只读：%{public}s 本次运行只能读取，改动不会保存（%{public}s）",
                     std::filesystem::path(path_).filename().string(), why);
}

bool SQLiteDatabase::isReadOnly() const noexcept {
    return handle_ && sqlite3_db_readonly(handle_, "main") == 1;
}

void SQLiteDatabase::exec(const std::string& sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        std::string message = (error && *error) ? std::string(error) : errorMessage();
        sqlite3_free(error);
        throw HistoryStoreError::step(std::move(message), errorCode());
    }
    sqlite3_free(error);
}

sqlite3_stmt* SQLiteDatabase::prepare(const std::string& sql) {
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

sqlite3_stmt* SQLiteDatabase::checkOut(std::string_view sql, const std::string*& key) {
    {
        std::lock_guard lock(cacheMutex_);
        auto slot = idle_.find(sql);
        if (slot == idle_.end()) slot = idle_.emplace(std::string(sql), nullptr).first;
        key = &slot->first;
        if (sqlite3_stmt* statement = std::exchange(slot->second, nullptr)) return statement;
    }
    // Compiled outside the lock; the slot stays so that the statement finds its way back.
    return prepare(*key);
}

void SQLiteDatabase::checkIn(const std::string& key, sqlite3_stmt* statement) noexcept {
    if (!statement) return;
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
    // Takes the place of the busy time-out, whose wait it keeps.
    sqlite3_busy_handler(handle_, &SQLiteDatabase::waitForLock, this);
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
    return messageOf(handle_);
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
