#include "core/Base/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillora::regularfile {

namespace {

// An open descriptor of the regular file, or why there is none; closed with the object.
class Opened {
public:
    explicit Opened(const std::filesystem::path& path) {
        struct stat before {};
        // Refused from its status first: nothing else is ever opened.
        if (::stat(path.c_str(), &before) != 0) {
            outcome_ = Outcome::missing; // a dangling link too
            return;
        }
        if (!S_ISREG(before.st_mode)) {
            outcome_ = Outcome::notRegular;
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            outcome_ = Outcome::cannotOpen;
            return;
        }
        // What was opened may not be what was checked: look again at the open file itself.
        struct stat opened {};
        if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            outcome_ = Outcome::notRegular;
            return;
        }
        size_ = static_cast<std::uint64_t>(opened.st_size);
        outcome_ = Outcome::ok;
    }
    ~Opened() {
        if (fd_ >= 0) ::close(fd_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    Outcome outcome() const { return outcome_; }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Outcome outcome_ = Outcome::cannotOpen;
};

} // namespace

Outcome check(const std::filesystem::path& path) {
    return Opened(path).outcome();
}

Outcome read(const std::filesystem::path& path, std::uint64_t limit, std::string& out) {
    out.clear();
    const Opened file(path);
    if (file.outcome() != Outcome::ok) return file.outcome();
    if (file.size() > limit) return Outcome::tooLarge;
    out.reserve(static_cast<std::size_t>(file.size()));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Outcome::readFailed;
        if (n == 0) return Outcome::ok;
        if (out.size() + static_cast<std::size_t>(n) > limit) return Outcome::tooLarge;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace quillora::regularfile
