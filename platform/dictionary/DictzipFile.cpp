// Threads: after construction nothing here changes. Reads share the one descriptor through
// pread, which takes its offset as an argument and moves no file position, and every read
// works in buffers of its own (and a zlib stream of its own), so look-ups on many threads need
// no lock: nothing is waited for, so nothing can deadlock. The descriptor closes only with the
// object, which the dictionary's owners keep alive while any look-up runs.
#include "platform/dictionary/DictzipFile.hpp"

#include "platform/dictionary/DictdError.hpp"
#include "platform/dictionary/DictdFileAccess.hpp"

#include <zlib.h>

#include <string>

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

// The offset just past the zero that ends the header field starting at `at`: read in pieces,
// so a damaged header without its zero costs the file's length at most, never more memory
// than a piece.
std::uint64_t pastString(const regularfile::File& file, std::uint64_t at) {
    std::string piece;
    for (;;) {
        if (file.readAt(at, 4096, piece) != regularfile::Outcome::ok || piece.empty())
            throw DictdError(damagedMessage);
        if (const auto zero = piece.find('\0'); zero != std::string::npos) return at + zero + 1;
        at += piece.size();
    }
}

} // namespace

DictzipFile::DictzipFile(std::filesystem::path path)
    : path_(std::move(path)), file_(regularfile::File::open(path_)) {
    dictd::throwIfRefused(file_.outcome(), "");
    const std::string header = readBytes(0, 12);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    const bool gzip = header.size() >= 10 && bytes[0] == 0x1f && bytes[1] == 0x8b;
    if (!gzip) {
        compressed_ = false;
        plainSize_ = file_.size();
        return;
    }
    compressed_ = true;
    const unsigned char flags = bytes[3];
    // Without the chunk table the file could only be read from its start: not a dictzip file.
    if (bytes[2] != Z_DEFLATED || !(flags & flagExtra))
        throw DictdError("系统词典数据不是可随机读取的 dictzip 格式");

    if (header.size() != 12) throw DictdError(damagedMessage);
    const std::size_t extraLength = le16(bytes + 10);
    const std::string extraBytes = readBytes(12, extraLength);
    if (extraBytes.size() != extraLength) throw DictdError(damagedMessage);
    const auto* extra = reinterpret_cast<const unsigned char*>(extraBytes.data());

    std::vector<std::uint16_t> compressedLengths;
    for (std::size_t at = 0; at + 4 <= extraLength;) {
        const std::size_t fieldLength = le16(&extra[at + 2]);
        const std::size_t body = at + 4;
        if (body + fieldLength > extraLength) throw DictdError(damagedMessage);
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

    std::uint64_t start = 12 + extraLength;
    if (flags & flagName) start = pastString(file_, start);
    if (flags & flagComment) start = pastString(file_, start);
    if (flags & flagHeaderCRC) start += 2;
    if (start > file_.size()) throw DictdError(damagedMessage);

    chunkStarts_.reserve(compressedLengths.size() + 1);
    for (std::uint16_t length : compressedLengths) {
        chunkStarts_.push_back(start);
        start += length;
    }
    chunkStarts_.push_back(start);
}

std::string DictzipFile::readBytes(std::uint64_t offset, std::size_t length) const {
    std::string bytes;
    if (file_.readAt(offset, length, bytes) != regularfile::Outcome::ok)
        throw DictdError("无法读取系统词典文件");
    return bytes;
}

std::string DictzipFile::inflateChunk(std::size_t index) const {
    const std::uint64_t size = chunkStarts_[index + 1] - chunkStarts_[index];
    std::string packed = readBytes(chunkStarts_[index], static_cast<std::size_t>(size));
    if (packed.size() != size) throw DictdError(damagedMessage);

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

    if (!compressed_) {
        if (offset + length > plainSize_) throw DictdError(outside);
        if (length > budget->plainBytes) throw DictdError(tooLargeMessage);
        budget->plainBytes -= length;
        std::string out = readBytes(offset, static_cast<std::size_t>(length));
        if (out.size() != length) throw DictdError(outside);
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
        std::string chunk = inflateChunk(static_cast<std::size_t>(index));
        // Every chunk but the last is full; a short one before the end means damaged data.
        if (index < last && chunk.size() != chunkLength_) throw DictdError(damagedMessage);
        text += chunk;
    }
    const std::uint64_t skip = offset - first * chunkLength_;
    if (skip + length > text.size()) throw DictdError(outside);
    return text.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(length));
}

} // namespace quillora::platform
