/*
 * Opens files by name only when they are regular, and reads them by offset with pread.
 * File::open() records its result in an Outcome that later reads consult, and read() collects a
 * whole file in pieces under a byte limit.
 */
#include "core/Base/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillora::regularfile {

File File::open(const std::filesystem::path& path) {
    File file;
    struct stat before {};
    // Refused from its status first: nothing else is ever opened.
    if (::stat(path.c_str(), &before) != 0) {
        file.outcome_ = Outcome::missing; // a dangling link too
        return file;
    }
    // stat() follows links, so a link to a regular file passes.
    if (!S_ISREG(before.st_mode)) {
        file.outcome_ = Outcome::notRegular;
        return file;
    }
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since the check;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd_ < 0) {
        file.outcome_ = Outcome::cannotOpen;
        return file;
    }
    // What was opened may not be what was checked: look again at the open file itself.
    struct stat opened {};
    // The descriptor stays in fd_ on this path, and the destructor closes it.
    if (::fstat(file.fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        file.outcome_ = Outcome::notRegular;
        return file;
    }
    file.size_ = static_cast<std::uint64_t>(opened.st_size);
    file.outcome_ = Outcome::ok;
    return file;
}

// The source is left with -1 and cannotOpen, so the descriptor is closed once and reads through
// the source fail.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_),
      outcome_(std::exchange(other.outcome_, Outcome::cannotOpen)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        outcome_ = std::exchange(other.outcome_, Outcome::cannotOpen);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome File::readAt(std::uint64_t offset, std::size_t length, std::string& out) const {
    if (!isOpen()) {
        out.assign(length, '\0');
        return Outcome::readFailed;
    }
    return regularfile::readAt(fd_, offset, length, out);
}

Outcome readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    // After a failed read `out` keeps its full length, zero-filled where nothing arrived, so
    // callers must go by the outcome, not the size.
    out.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        // A signal interrupted the call before any byte arrived; the same range is asked for
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Outcome::readFailed;
        if (n == 0) break;
        // pread may return less than asked before the end of the file, hence the loop.
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return Outcome::ok;
}

Outcome read(const std::filesystem::path& path, std::uint64_t limit, std::string& out) {
    out.clear();
    const File file = File::open(path);
    if (!file.isOpen()) return file.outcome();
    if (file.size() > limit) return Outcome::tooLarge;
    out.reserve(static_cast<std::size_t>(file.size()));
    // Read on past the size seen at the open: a file that grew meanwhile is still bounded.
    std::string piece;
    for (;;) {
        if (file.readAt(out.size(), 64 * 1024, piece) != Outcome::ok) return Outcome::readFailed;
        // Only a read at or past the end gives an empty piece, so a whole file costs one extra
        // read.
        if (piece.empty()) return Outcome::ok;
        // With a limit of 100, a file that grows from 90 to 120 bytes passes the size test above
        // and is refused here.
        if (out.size() + piece.size() > limit) return Outcome::tooLarge;
        out += piece;
    }
}

} // namespace quillora::regularfile
