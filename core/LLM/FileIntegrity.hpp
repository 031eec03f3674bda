#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

namespace quillora {

// Digests of files on disk. Model weights run to several gigabytes, so the file is read once,
// front to back, in bounded chunks; memory use does not grow with the file.
struct FileIntegrity {
    static constexpr std::size_t chunkBytes = 4 * 1024 * 1024;

    // The SHA-256 of the whole file as 64 lower-case hexadecimal digits. Throws FileError when
    // the file cannot be opened or a read fails, and CancellationError when `stop` is requested
    // between two chunks (hashing a large file must not outlive a cancelled download).
    static std::string sha256Hex(const std::filesystem::path& file, std::stop_token stop = {});
};

} // namespace quillora
