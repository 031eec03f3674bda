#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quillora::platform {

// Random access to the data file of a dictd dictionary: either plain text (.dict) or dictzip
// (.dict.dz), a gzip file whose "RA" extra field lists the compressed length of every
// fixed-size chunk, each chunk flushed so that it inflates on its own. A read inflates only
// the chunks that hold the asked range. Opens the file for each read, so one object can serve
// several threads and a replaced file is seen on the next read.
class DictzipFile {
public:
    // Reads the header (for a dictzip file) at once; throws DictdError when the file cannot be
    // opened or its header is damaged. A file that is not gzip is taken as plain text.
    explicit DictzipFile(std::filesystem::path path);

    // `length` bytes of the uncompressed text from `offset`. Throws DictdError when the range
    // lies outside the text or a chunk does not inflate.
    std::string read(std::uint64_t offset, std::uint64_t length) const;

    bool isCompressed() const { return compressed_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::string inflateChunk(std::ifstream& in, std::size_t index) const;

    std::filesystem::path path_;
    bool compressed_ = false;
    // Plain text: its size. Dictzip: the uncompressed length every chunk but the last has,
    // and where each chunk starts in the file (one more entry than chunks: the end).
    std::uint64_t plainSize_ = 0;
    std::uint32_t chunkLength_ = 0;
    std::vector<std::uint64_t> chunkStarts_;
};

} // namespace quillora::platform
