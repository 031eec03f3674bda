#include "core/Base/AtomicFile.hpp"

#include "core/Base/Paths.hpp"
#include "core/Base/RegularFile.hpp"
#include "core/Logging/Log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillora {
namespace {

std::string temporaryPrefix(const fs::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

[[noreturn]] void fail(const char* what, int err) {
    std::string message(what);
    message.append("：").append(std::strerror(err));
    throw FileError(std::move(message), err);
}

// Where a save of `path` lands: the name itself or, when it is a link (or a chain of them), the
// name the chain ends at, so a file kept as a link by a dotfile manager stays a link and its
// target gets every change. A link is never replaced by a file: a chain that ends at nothing (a
// checkout replacing the target has removed it for a moment) is saved through, the file made
// where it points; one that ends at what is not a regular file (a device, a pipe, a folder) or
// goes round in a loop is not saved at all.
LinkEnd saveTarget(const fs::path& path) {
    LinkEnd end = followLinks(path);
    if (end.kind == LinkEnd::Kind::unresolvable) fail("无法读取链接", ELOOP);
    if (end.throughLink && end.kind == LinkEnd::Kind::other) fail("链接指向的不是普通文件", EINVAL);
    return end;
}

ssize_t writeAt(const FileWriteCalls& calls, int fd, const void* data, std::size_t size,
                off_t offset) {
    return calls.pwrite ? calls.pwrite(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
}

int allocate(const FileWriteCalls& calls, int fd, int mode, off_t offset, off_t length) {
    return calls.fallocate ? calls.fallocate(fd, mode, offset, length)
                           : ::fallocate(fd, mode, offset, length);
}

// All of `bytes` at `offset`, or the error that stopped it.
int writeAllAt(const FileWriteCalls& calls, int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeAt(calls, fd, bytes.data() + done, bytes.size() - done,
                                  offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes `bytes` over the regular file at `path` itself and flushes it: what a save does when
// no temporary can be made beside the file (a folder the user may not write, holding a file
// they may). Not atomic: a crash part-way leaves a mix of old and new, which beats losing every
// change the user has made. A disk too full for the new bytes must not leave a part of them:
// the room is reserved first (beyond the old end, which nothing reads), and should the
// overwrite fail anyway (a file system that moves rewritten blocks) the old bytes go back.
void writeInPlace(const fs::path& path, std::string_view bytes, const FileWriteCalls& calls) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    // A file the user may write and not read is still written; it just has nothing to put back.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd < 0) fail("无法写入文件", errno);
    auto cleanup = [&](int err) {
        ::close(fd);
        fail("写入文件失败", err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) cleanup(errno);
    if (!S_ISREG(st.st_mode)) cleanup(EINVAL);
    const off_t oldSize = st.st_size;
    const auto newSize = static_cast<off_t>(bytes.size());
    // What goes back should the overwrite fail; a file this process may not read has nothing
    // to put back, and the reservation alone must do.
    std::optional<std::string> old;
    const auto oldLength = static_cast<std::size_t>(oldSize);
    std::string read;
    if (regularfile::readAt(fd, 0, oldLength, read) == regularfile::Outcome::ok &&
        read.size() == oldLength)
        old = std::move(read);

    if (newSize > oldSize) {
        if (allocate(calls, fd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0) {
            const int err = errno;
            if (err != EOPNOTSUPP && err != ENOSYS) cleanup(err); // the file is untouched
            // No reservation on this file system (NFS): the new bytes go after the old ones
            // first, which takes the room, and come off again should they not fit.
            if (const int wrote = writeAllAt(calls, fd, bytes, oldSize); wrote != 0) {
                (void)!::ftruncate(fd, oldSize);
                cleanup(wrote);
            }
        }
    }
    auto putBack = [&](int err) {
        if (old && writeAllAt(calls, fd, *old, 0) == 0 && ::ftruncate(fd, oldSize) == 0)
            (void)::fsync(fd);
        cleanup(err);
    };
    if (const int wrote = writeAllAt(calls, fd, bytes, 0); wrote != 0) putBack(wrote);
    if (::ftruncate(fd, newSize) != 0) putBack(errno);
    if (::fsync(fd) != 0) putBack(errno);
    if (::close(fd) != 0) fail("写入文件失败", errno);
    Log::app().notice("%{public}s 所在的文件夹不可写，无法先写临时文件：已直接改写该文件",
                      path.filename().string());
}

fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

} // namespace

LinkEnd followLinks(const fs::path& path) {
    LinkEnd end{path, false, LinkEnd::Kind::missing};
    // As many links as the system itself follows in one name.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(end.path.c_str(), &st) != 0) {
            end.kind = errno == ENOENT || errno == ENOTDIR ? LinkEnd::Kind::missing
                                                           : LinkEnd::Kind::unresolvable;
            return end;
        }
        if (!S_ISLNK(st.st_mode)) {
            end.kind = S_ISREG(st.st_mode) ? LinkEnd::Kind::regular : LinkEnd::Kind::other;
            return end;
        }
        std::error_code error;
        const fs::path next = fs::read_symlink(end.path, error);
        if (error) {
            end.kind = LinkEnd::Kind::unresolvable;
            return end;
        }
        end.path = next.is_absolute() ? next : end.path.parent_path() / next;
        end.throughLink = true;
    }
    end.kind = LinkEnd::Kind::unresolvable;
    return end;
}

void writeFileAtomically(const fs::path& name, std::string_view bytes,
                         const AtomicWriteOptions& options) {
    const LinkEnd target = saveTarget(name);
    const fs::path& path = target.path;
    const fs::path dir = folderOf(path);
    // Folders are made for the name itself, never where a link points.
    if (!target.throughLink && !fs::exists(dir)) createPrivateDirectories(dir);
    // A file that is there keeps its own permissions and, where this process may set it, its
    // owner; a new one gets the caller's.
    struct stat existing {};
    const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const auto mode = replacing ? static_cast<mode_t>(existing.st_mode & 0777)
                                : static_cast<mode_t>(options.permissions);
    std::string tmpl;
    int fd = -1;
    // The temporary is locked until it has replaced `path`: another process's clean-up
    // (removeStaleAtomicWriteTemporaries) leaves a locked one alone. One it removed between
    // the creation and the lock is made again. The clean-up never waits for a lock and holds
    // one only to unlink, so the writer waits at most that long.
    for (;;) {
        tmpl = (dir / (temporaryPrefix(path) + "XXXXXX")).string();
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (replacing && (err == EACCES || err == EPERM)) {
                writeInPlace(path, bytes, options.calls);
                return;
            }
            fail("无法创建临时文件", err);
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat st {};
        if (locked != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) break;
        ::close(fd);
    }
    auto cleanup = [&](int err, const char* what) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        fail(what, err);
    };
    if (::fchmod(fd, mode) != 0) cleanup(errno, "无法设置文件权限");
    if (replacing && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        // Only a privileged process may give a file away; for anyone else it stays theirs.
        (void)!::fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (const int wrote = writeAllAt(options.calls, fd, bytes, 0); wrote != 0)
        cleanup(wrote, "写入文件失败");
    if (::fsync(fd) != 0) cleanup(errno, "写入文件失败");
    if (options.beforeRename) options.beforeRename();
    // Renamed while still open and locked; closed after.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) cleanup(errno, "无法替换文件");
    if (::close(fd) != 0) fail("写入文件失败", errno);
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void removeStaleAtomicWriteTemporaries(const fs::path& name) {
    // The temporaries of a save through a link lie beside the link's target.
    fs::path path = name;
    try {
        path = saveTarget(name).path;
    } catch (const FileError&) {
        return; // nothing is ever saved there
    }
    const fs::path dir = folderOf(path);
    std::error_code ec;
    std::string prefix = temporaryPrefix(path);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // A writer that is alive holds its temporary's lock: that save is in flight.
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            fs::remove(entry.path(), ec);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

} // namespace quillora
