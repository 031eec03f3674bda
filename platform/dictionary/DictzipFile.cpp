#include "platform/dictionary/DictzipFile.hpp"

#include "platform/dictionary/DictdError.hpp"
#include "platform/dictionary/DictdFileAccess.hpp"

#include <zlib.h>

#include <array>
#include <fstream>

namespace quillora::platform {

namespace {

constexpr unsigned char flagHeaderCRC = 0x02;
constexpr unsigned char flagExtra = 0x04;
constexpr unsigned char flagName = 0x08;
constexpr unsigned char flagComment = 0x10;

const char* damagedMessage = "系统词典数据已损坏，无法读取";
const char* tooLargeMessage = "系统词典词条过大，已拒绝读取（词典数据可能已损坏）";

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::ifstream openFile(const std::filesystem::path& path) {
    dictd::requireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DictdError("无法打开系统词典文件");
    return in;
}

// Skips a zero-terminated header field.
void skipString(std::ifstream& in) {
    char c = 0;
    while (in.get(c) && c != '\0') {
    }
    if (!in) throw DictdError(damagedMessage);
}

} // namespace

DictzipFile::DictzipFile(std::filesystem::path path) : path_(std::move(path)) {
    std::ifstream in = openFile(path_);
    std::array<unsigned char, 10> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    const bool gzip = in.gcount() == 10 && header[0] == 0x1f && header[1] == 0x8b;
    if (!gzip) {
        compressed_ = false;
        std::error_code error;
        plainSize_ = std::filesystem::file_size(path_, error);
        if (error) throw DictdError("无法打开系统词典文件");
        return;
    }
    compressed_ = true;
    const unsigned char flags = header[3];
    // Without the chunk table the file could only be read from its start: not a dictzip file.
    if (header[2] != Z_DEFLATED || !(flags & flagExtra))
        throw DictdError("系统词典数据不是可随机读取的 dictzip 格式");

    std::array<unsigned char, 2> sizeBytes{};
    in.read(reinterpret_cast<char*>(sizeBytes.data()), 2);
    if (in.gcount() != 2) throw DictdError(damagedMessage);
    std::vector<unsigned char> extra(le16(sizeBytes.data()));
    in.read(reinterpret_cast<char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
    if (static_cast<std::size_t>(in.gcount()) != extra.size()) throw DictdError(damagedMessage);

    std::vector<std::uint16_t> compressedLengths;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t fieldLength = le16(&extra[at + 2]);
        const std::size_t body = at + 4;
        if (body + fieldLength > extra.size()) throw DictdError(damagedMessage);
        if (extra[at] == 'R' && extra[at + 1] == 'A') {
            if (fieldLength < 6) throw DictdError(damagedMessage);
            const std::uint16_t version = le16(&extra[body]);
            chunkLength_ = le16(&extra[body + 2]);
            const std::size_t count = le16(&extra[body + 4]);
            if (version != 1 || chunkLength_ == 0 || 6 + 2 * count > fieldLength)
                throw DictdError(damagedMessage);
            for (std::size_t i = 0; i < count; ++i)
                compressedLengths.push_back(le16(&extra[body + 6 + 2 * i]));
        }
        at = body + fieldLength;
    }
    if (chunkLength_ == 0) throw DictdError("系统词典数据不是可随机读取的 dictzip 格式");

    if (flags & flagName) skipString(in);
    if (flags & flagComment) skipString(in);
    if (flags & flagHeaderCRC) in.ignore(2);
    if (!in) throw DictdError(damagedMessage);

    std::uint64_t start = static_cast<std::uint64_t>(in.tellg());
    chunkStarts_.reserve(compressedLengths.size() + 1);
    for (std::uint16_t length : compressedLengths) {
        chunkStarts_.push_back(start);
        start += length;
    }
    chunkStarts_.push_back(start);
}

std::string DictzipFile::inflateChunk(std::ifstream& in, std::size_t index) const {
    const std::uint64_t size = chunkStarts_[index + 1] - chunkStarts_[index];
    std::string packed(size, '\0');
    in.seekg(static_cast<std::streamoff>(chunkStarts_[index]));
    in.read(packed.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(in.gcount()) != size) throw DictdError(damagedMessage);

    // Each chunk ends with a full flush, so a fresh raw inflater reads it without the chunks
    // before it.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw DictdError(damagedMessage);
    std::string out(chunkLength_, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw DictdError(damagedMessage);
    out.resize(produced);
    return out;
}

std::string DictzipFile::read(std::uint64_t offset, std::uint64_t length,
                              LookUpBudget* budget) const {
    if (length == 0) return {};
    const char* outside = "系统词典索引与数据不符（词条位置超出数据范围）";
    if (offset + length < offset) throw DictdError(outside);
    // A few hundred bytes of index could otherwise ask for gigabytes of inflated text.
    if (length > maxReadBytes) throw DictdError(tooLargeMessage);
    LookUpBudget own;
    if (!budget) budget = &own;
    std::ifstream in = openFile(path_);

    if (!compressed_) {
        if (offset + length > plainSize_) throw DictdError(outside);
        if (length > budget->plainBytes) throw DictdError(tooLargeMessage);
        budget->plainBytes -= length;
        std::string out(length, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(out.data(), static_cast<std::streamsize>(length));
        if (static_cast<std::uint64_t>(in.gcount()) != length) throw DictdError(outside);
        return out;
    }

    const std::size_t chunks = chunkStarts_.size() - 1;
    const std::uint64_t first = offset / chunkLength_;
    const std::uint64_t last = (offset + length - 1) / chunkLength_;
    if (last >= chunks) throw DictdError(outside);
    const std::uint64_t needed = last - first + 1;
    if (needed > budget->chunks) throw DictdError(tooLargeMessage);
    budget->chunks -= static_cast<std::size_t>(needed);

    std::string text;
    for (std::uint64_t index = first; index <= last; ++index) {
        std::string chunk = inflateChunk(in, static_cast<std::size_t>(index));
        // Every chunk but the last is full; a short one before the end means damaged data.
        if (index < last && chunk.size() != chunkLength_) throw DictdError(damagedMessage);
        text += chunk;
    }
    const std::uint64_t skip = offset - first * chunkLength_;
    if (skip + length > text.size()) throw DictdError(outside);
    return text.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(length));
}

} // namespace quillora::platform
