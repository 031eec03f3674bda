#pragma once

// Ways to give a test's SQLite files the file system a user may have: full, read-only, or
// refusing only some of SQLite's writes. Tests run as root, whom a file's mode bits do not stop,
// so each says how it binds root too.

#include "tests/support/TempDir.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillora::test {

// Runs one statement on every connection opened while it lives (an SQLite auto-extension): how
// a test gives the store's own connection a file that is full or read-only to it, with SQLite's
// own errors. One at a time.
class OnEveryConnection {
public:
    explicit OnEveryConnection(std::string sql) {
        statement() = std::move(sql);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&run));
    }
    ~OnEveryConnection() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&run)); }
    OnEveryConnection(const OnEveryConnection&) = delete;
    OnEveryConnection& operator=(const OnEveryConnection&) = delete;

private:
    static std::string& statement() {
        static std::string sql;
        return sql;
    }
    static int run(sqlite3* db, char** error, const void*) {
        return sqlite3_exec(db, statement().c_str(), nullptr, nullptr, error);
    }
};

// Makes file modes bind the calling thread while it lives, also for root (whose
// CAP_DAC_OVERRIDE writes through them): SQLite opens its files on the thread that opens the
// connection, so a file of mode 0444 opens read-only for it, and a folder of mode 0555 takes no
// new file, as for any other user.
class ModesBind {
public:
    ModesBind() {
        if (syscall(SYS_capget, &header_, before_) != 0) return;
        __user_cap_data_struct without[2] = {before_[0], before_[1]};
        without[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = syscall(SYS_capset, &header_, without) == 0;
    }
    ~ModesBind() {
        if (dropped_) syscall(SYS_capset, &header_, before_);
    }
    ModesBind(const ModesBind&) = delete;
    ModesBind& operator=(const ModesBind&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before_[2] = {};
    bool dropped_ = false;
};

// Lets no file of this process grow beyond `bytes` while it lives (RLIMIT_FSIZE, with SIGXFSZ
// ignored so that the write fails with EFBIG): to SQLite, a disk that takes no more, without a
// mount. It binds every thread of the process, root included.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// A small tmpfs mounted on a fresh folder while it lives: a real file system that can be filled
// to its last byte and remounted read-only. Mounting needs CAP_SYS_ADMIN; where it is not
// permitted, mounted() is false and whyNot() says why, so that a test can skip.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size = "16m") {
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", root().c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            whyNot_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        // Lazily: a connection a failed test left open does not keep the folder mounted.
        if (mounted_) ::umount2(root().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // The folder the file system is mounted on.
    const std::filesystem::path& path() const { return folder_.path(); }
    const std::string& whyNot() const { return whyNot_; }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    // Takes every free byte with one file, until the file system answers ENOSPC.
    bool fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        for (std::size_t size = sizeof block; size > 0; size /= 2) {
            while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
            }
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Gives the filled bytes back.
    void unfill() const { ::unlink(filler().c_str()); }
    // Remounts the file system read-only or read-write: false when that failed (a file open
    // for writing keeps it read-write).
    bool remount(bool readOnly) const {
        unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, root().c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    const std::string& root() const { return rootText_; }
    std::string filler() const { return (folder_ / "filler").string(); }

    TempDir folder_{"quillora-small-fs"};
    std::string rootText_ = folder_.path().string();
    bool mounted_ = false;
    std::string whyNot_;
};

} // namespace quillora::test
