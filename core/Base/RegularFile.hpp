#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::regularfile {

// Files the program opens on its own, found by name (the settings file, a dictionary): the name
// may be a link to a device (endless bytes, or an open with side effects), to a named pipe (a
// read that waits for a writer for ever) or to something far larger than such a file can be.
// Only a regular file is opened, without blocking, and checked again on the open descriptor.
enum class Outcome { ok, missing, cannotOpen, notRegular, tooLarge, readFailed };

// An open regular file, or why there is none. What was checked is what is read: a name swapped
// for a pipe after the check never reaches a read. Reads at an offset leave no position
// behind, so several threads may read one File at once. Move-only; closed with the object.
class File {
public:
    // Status first (nothing but a regular file is ever opened), then a non-blocking open, then
    // the open descriptor checked again.
    static File open(const std::filesystem::path& path);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    Outcome outcome() const { return outcome_; }
    bool isOpen() const { return outcome_ == Outcome::ok; }
    // The size when it was opened.
    std::uint64_t size() const { return size_; }

    // Up to `length` bytes from `offset` into `out` (fewer only at the end of the file).
    // readFailed when the file is not open or the system refuses the read.
    Outcome readAt(std::uint64_t offset, std::size_t length, std::string& out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Outcome outcome_ = Outcome::cannotOpen;
};

// Up to `length` bytes from `offset` of the open descriptor `fd` into `out` (fewer only at the
// end of the file), leaving its position alone; readFailed when the system refuses the read.
Outcome readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out);

// The whole file into `out`, refused when it holds more than `limit` bytes (also when it grows
// while being read).
Outcome read(const std::filesystem::path& path, std::uint64_t limit, std::string& out);

} // namespace quillora::regularfile
