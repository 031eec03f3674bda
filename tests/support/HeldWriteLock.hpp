#pragma once

#include <sqlite3.h>

#include <string>

namespace quillora::test {

// Another program's connection to a store's file (a second copy of the program, a database
// tool) that holds the file's write lock (BEGIN EXCLUSIVE) from construction until release(),
// and again from take(). Taking it waits for our own writers as any connection does. Used from
// one thread at a time.
class HeldWriteLock {
public:
    explicit HeldWriteLock(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_busy_timeout(handle_, 5000);
        take();
    }
    ~HeldWriteLock() {
        release();
        sqlite3_close(handle_);
    }
    HeldWriteLock(const HeldWriteLock&) = delete;
    HeldWriteLock& operator=(const HeldWriteLock&) = delete;

    bool held() const { return held_; }
    // False when the lock could not be had.
    bool take() {
        if (!held_)
            held_ =
                sqlite3_exec(handle_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        return held_;
    }
    void release() {
        if (held_) sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr);
        held_ = false;
    }

private:
    sqlite3* handle_ = nullptr;
    bool held_ = false;
};

} // namespace quillora::test
