#pragma once

// The parsers that take a path get the fuzzer's bytes as an anonymous in-memory file, reached
// through /proc/self/fd so that the real open, stat, read and mmap paths run.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::fuzz {

class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t wrote = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (wrote <= 0) std::abort();
            at += static_cast<std::size_t>(wrote);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

} // namespace quillora::fuzz
