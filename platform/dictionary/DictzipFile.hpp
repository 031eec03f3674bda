#pragma once

#include "core/Base/RegularFile.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::platform {

// Random access to the data file of a dictd dictionary: either plain text (.dict) or dictzip
// (.dict.dz), a gzip file whose "RA" extra field lists the compressed length of every
// fixed-size chunk, each chunk flushed so that it inflates on its own. A read inflates only
// the chunks that hold the asked range. The file is opened once, at construction, and kept:
// every read is of the file whose header was read (a name swapped for a pipe or another file
// later is never opened), and reads at an offset let one object serve several threads at once.
class DictzipFile {
public:
    // Reads the header (for a dictzip file) at once; throws DictdError when the file cannot be
    // opened or its header is damaged. A file that is not gzip is taken as plain text.
    explicit DictzipFile(std::filesystem::path path);

    // The longest entry text a read hands out (1 MiB; real entries stay below 100 KiB).
    static constexpr std::uint64_t maxReadBytes = 1024 * 1024;
    // What one look-up may read over all the entries it asks for: at most 64 chunks inflated
    // (a few entries of the largest size at dictzip's usual chunk length of 58315 bytes) and
    // 4 MiB of text from a plain file. One budget is shared by the reads of a look-up.
    struct LookUpBudget {
        std::size_t chunks = 64;
        std::uint64_t plainBytes = 4 * maxReadBytes;
    };

    // `length` bytes of the uncompressed text from `offset`. Throws DictdError when the range
    // lies outside the text, is longer than maxReadBytes, needs more than `budget` has left
    // (checked before anything is read), or a chunk does not inflate. Without a budget the read
    // has one of its own.
    std::string read(std::uint64_t offset, std::uint64_t length,
                     LookUpBudget* budget = nullptr) const;

    bool isCompressed() const { return compressed_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::string inflateChunk(std::size_t index) const;
    // `length` bytes from `offset` of the file; fewer only at its end.
    std::string readBytes(std::uint64_t offset, std::size_t length) const;

    std::filesystem::path path_;
    regularfile::File file_;
    bool compressed_ = false;
    // Plain text: its size. Dictzip: the uncompressed length every chunk but the last has,
    // and where each chunk starts in the file (one more entry than chunks: the end).
    std::uint64_t plainSize_ = 0;
    std::uint32_t chunkLength_ = 0;
    std::vector<std::uint64_t> chunkStarts_;
};

} // namespace quillora::platform
