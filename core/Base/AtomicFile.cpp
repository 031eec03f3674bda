#include "core/Base/AtomicFile.hpp"

#include "core/Base/Paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Where a save of `path` lands. A link (or a chain of them) that ends at a regular file is saved
// through: the file it ends at is replaced, beside itself, so a file kept as a link by a
// dotfile manager stays a link and its target gets every change. Anything else is replaced by
// its own name: a link that leads nowhere (dangling, a loop) or to what is not a regular file
// (a device, a pipe) is never written into, nor made to create a file where it points.
fs::path saveTarget(const fs::path& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    struct stat st {};
    if (error || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    return target;
}

fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

} // namespace

void writeFileAtomically(const fs::path& name, std::string_view bytes,
                         const AtomicWriteOptions& options) {
    const fs::path path = saveTarget(name);
    const fs::path dir = folderOf(path);
    if (!fs::exists(dir)) createPrivateDirectories(dir);
    std::string tmpl;
    int fd = -1;
    // The temporary is locked until it has replaced `path`: another process's clean-up
    // (removeStaleAtomicWriteTemporaries) leaves a locked one alone. One it removed between
    // the creation and the lock is made again. The clean-up never waits for a lock and holds
    // one only to unlink, so the writer waits at most that long.
    for (;;) {
        tmpl = (dir / (temporaryPrefix(path) + "XXXXXX")).string();
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) fail("无法创建临时文件", errno);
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
    if (::fchmod(fd, static_cast<mode_t>(options.permissions)) != 0)
        cleanup(errno, "无法设置文件权限");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup(errno, "写入文件失败");
        }
        done += static_cast<std::size_t>(n);
    }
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
    const fs::path path = saveTarget(name);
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
