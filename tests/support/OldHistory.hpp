#pragma once

// Threads: CommitWatch's one mutex guards its list alone and is held only to copy or append to
// it, never while SQLite or a caller's code runs, so it cannot deadlock; nothing waits on it.

#include "core/Persistence/SQLiteDatabase.hpp"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// A history file as a build before the text bound left it: the table alone, `records` rows of
// 1 MiB of text each (a hex text of a zero blob is all "0"), one a second from 1970 + 10^6 s,
// the first tagged "old1" at the start of its source.
inline void writeOldHistory(const std::string& path, int records) {
    SQLiteDatabase raw(path);
    raw.exec("CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "source_text TEXT NOT NULL, target_text TEXT NOT NULL, source_lang TEXT NOT "
             "NULL, target_lang TEXT NOT NULL, engine TEXT NOT NULL, is_local INTEGER NOT "
             "NULL, is_favorite INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(records) +
             ") INSERT INTO history(source_text, target_text, source_lang, target_lang, "
             "engine, is_local, created_at) SELECT 'old' || i || hex(zeroblob(262144)), "
             "hex(zeroblob(262144)), 'en', 'zh-Hans', 'x', 1, 1000000 + i FROM n;");
}

// Records the thread of every transaction committed on a connection opened while it lives
// (an SQLite auto-extension puts a commit hook on each): how a test tells how many
// transactions a piece of work took, and on which threads.
class CommitWatch {
public:
    CommitWatch() {
        instance() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~CommitWatch() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        instance() = nullptr;
    }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    std::vector<std::thread::id> commits() const {
        std::lock_guard lock(mutex_);
        return commits_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        commits_.clear();
    }

private:
    static CommitWatch*& instance() {
        static CommitWatch* watch = nullptr;
        return watch;
    }
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_commit_hook(db, &committed, nullptr);
        return SQLITE_OK;
    }
    static int committed(void*) {
        if (CommitWatch* watch = instance()) {
            std::lock_guard lock(watch->mutex_);
            watch->commits_.push_back(std::this_thread::get_id());
        }
        return 0; // let it commit
    }

    mutable std::mutex mutex_;
    std::vector<std::thread::id> commits_;
};

} // namespace quillora::test
