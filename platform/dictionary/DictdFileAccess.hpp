#pragma once

#include "platform/dictionary/DictdError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::platform::dictd {

// The dictionaries are files the program opens on its own, found by name in a folder: a
// name there may be a link to a device (endless bytes), to a named pipe (an open that never
// returns) or to a file far larger than any index. Only a regular file is read, opened without
// blocking, and an index only up to maxIndexBytes (the largest Debian ships is a few MB).
inline constexpr std::uint64_t maxIndexBytes = 64ull * 1024 * 1024;

// An open descriptor of a regular file (links followed), closed with the object.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) throw DictdError("无法打开系统词典文件");
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd_);
            throw DictdError("系统词典文件不是普通文件，已拒绝读取");
        }
        size_ = static_cast<std::uint64_t>(info.st_size);
    }
    ~RegularFile() { ::close(fd_); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::uint64_t size() const { return size_; }

    // The whole file, refused when it is larger than `maxBytes` (also when it grows while
    // being read).
    std::string readAll(std::uint64_t maxBytes, const char* tooLargeMessage) const {
        if (size_ > maxBytes) throw DictdError(tooLargeMessage);
        std::string bytes(static_cast<std::size_t>(size_), '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::pread(fd_, bytes.data() + filled, bytes.size() - filled,
                                        static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw DictdError("无法读取系统词典文件");
            if (got == 0) break; // shrank meanwhile: what is there
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        char probe = 0;
        if (::pread(fd_, &probe, 1, static_cast<off_t>(filled)) > 0)
            throw DictdError(tooLargeMessage);
        return bytes;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

} // namespace quillora::platform::dictd
