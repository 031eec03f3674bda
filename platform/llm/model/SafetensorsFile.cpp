/*
 * Maps a .safetensors file read-only and builds a table of its tensors without copying their data.
 * The constructor opens and maps the file, then parse() reads an 8-byte length, a JSON header of
 * that length, and treats the rest as the data buffer. Each TensorInfo points straight into the
 * mapping, so it is usable only while its SafetensorsFile exists. One table of data types serves
 * both the parser and the size and name lookups.
 */
#include "platform/llm/model/SafetensorsFile.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace quillora::platform::llm {

namespace {

// The reference reader's limit; a larger header means a damaged or hostile file.
constexpr std::uint64_t kMaxHeaderSize = 100'000'000;

struct DTypeName {
    const char* name;
    TensorDType type;
    std::size_t size;
};

// A new TensorDType needs a row here, otherwise parse() rejects its name and the lookups below
// return their fallbacks.
constexpr DTypeName kDTypes[] = {
    {"BOOL", TensorDType::boolean, 1}, {"U8", TensorDType::u8, 1},   {"I8", TensorDType::i8, 1},
    {"I16", TensorDType::i16, 2},      {"U16", TensorDType::u16, 2}, {"F16", TensorDType::f16, 2},
    {"BF16", TensorDType::bf16, 2},    {"I32", TensorDType::i32, 4}, {"U32", TensorDType::u32, 4},
    {"F32", TensorDType::f32, 4},      {"F64", TensorDType::f64, 8}, {"I64", TensorDType::i64, 8},
    {"U64", TensorDType::u64, 8},
};

std::string fileLabel(const std::filesystem::path& path) {
    return path.filename().string();
}

// Reports only the file name, not the folder it lies in.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw ModelLoadError("模型文件 " + fileLabel(path) + " 已损坏：" + what);
}

} // namespace

std::size_t dtypeSize(TensorDType type) {
    for (const auto& d : kDTypes)
        if (d.type == type) return d.size;
    return 1;
}

const char* dtypeName(TensorDType type) {
    for (const auto& d : kDTypes)
        if (d.type == type) return d.name;
    return "?";
}

// An empty shape is a scalar and gives 1; a zero dimension gives 0. The product is unchecked here
// because parse() has already bounded every partial product for the shapes it stores.
std::int64_t TensorInfo::elementCount() const {
    std::int64_t count = 1;
    for (auto d : shape)
        count *= d;
    return count;
}

void releaseTensorPages(const TensorInfo& tensor) {
    if (!tensor.data || tensor.byteSize == 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(tensor.data);
    // The start is rounded up and the end down. With 4096-byte pages, a tensor at address 5000 of
    // 10000 bytes gives 8192 and 12288, so one page is dropped. A tensor that covers no whole page
    // gives last <= first and is left alone.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + tensor.byteSize) / page * page;
    // Only pages wholly inside the tensor: its neighbours may still be needed.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) : path_(path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ModelLoadError("无法打开模型文件 " + fileLabel(path) + "：" + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close() may change errno before the message is built.
        int err = errno;
        ::close(fd);
        throw ModelLoadError("无法读取模型文件 " + fileLabel(path) + "：" + std::strerror(err));
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap() refuses a length of zero. An empty file therefore skips it and is rejected by the
    // size check in parse(), before the null pointer is read.
    if (size_ > 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            int err = errno;
            ::close(fd);
            throw ModelLoadError("无法映射模型文件 " + fileLabel(path) + "：" + std::strerror(err));
        }
        // The mapping does not depend on the descriptor, which can be closed right after.
        mapping_ = mapped;
    }
    ::close(fd);
    try {
        parse();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the mapping has to be released
        // here.
        if (mapping_) ::munmap(mapping_, size_);
        mapping_ = nullptr;
        throw;
    }
}

// From here on every TensorInfo::data taken from this file dangles.
SafetensorsFile::~SafetensorsFile() {
    if (mapping_) ::munmap(mapping_, size_);
}

// The pointer refers to the map's own entry, so it lives as long as this object.
const TensorInfo* SafetensorsFile::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

void SafetensorsFile::parse() {
    const auto* bytes = static_cast<const std::byte*>(mapping_);
    if (size_ < 8) fail(path_, "文件过短，缺少文件头长度");
    std::uint64_t headerSize = 0;
    // The length is little-endian, so the loop starts at the highest byte. Bytes 10 01 followed by
    // six zeros (hex) give 0x01, then 0x0110, which is 272.
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    if (headerSize == 0 || headerSize >= kMaxHeaderSize)
        fail(path_, "文件头长度异常（" + std::to_string(headerSize) + " 字节）");
    // size_ is at least 8 by now, so the subtraction cannot wrap.
    if (headerSize > size_ - 8) fail(path_, "文件头长度超出文件末尾（文件可能不完整）");

    const char* headerText = reinterpret_cast<const char*>(bytes + 8);
    // Whitespace before the opening brace is tolerated, but it still counts towards headerSize.
    std::size_t start = 0;
    while (start < headerSize && (headerText[start] == ' ' || headerText[start] == '\t' ||
                                  headerText[start] == '\n' || headerText[start] == '\r'))
        ++start;
    if (start == headerSize || headerText[start] != '{') fail(path_, "文件头不是 JSON 对象");

    // Nesting no tensor table has fails like any other malformed header.
    const nlohmann::json header = boundedjson::parse(
        std::string_view(headerText + start, static_cast<std::size_t>(headerSize) - start), false);
    if (header.is_discarded()) fail(path_, "文件头 JSON 无法解析");
    if (!header.is_object()) fail(path_, "文件头不是 JSON 对象");

    // Tensor offsets count from this point, not from the start of the file. A 1000-byte file with
    // a 200-byte header has a buffer of 792 bytes.
    const std::byte* buffer = bytes + 8 + headerSize;
    const std::uint64_t bufferSize = size_ - 8 - headerSize;

    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string& name = it.key();
        const auto& entry = it.value();
        if (name == "__metadata__") {
            // Metadata is optional: entries that are not strings are dropped without an error.
            if (entry.is_object())
                for (auto m = entry.begin(); m != entry.end(); ++m)
                    if (m.value().is_string()) metadata_[m.key()] = m.value().get<std::string>();
            continue;
        }
        if (!entry.is_object()) fail(path_, "张量 " + name + " 的描述不是对象");
        auto dtypeIt = entry.find("dtype");
        auto shapeIt = entry.find("shape");
        auto offsetsIt = entry.find("data_offsets");
        if (dtypeIt == entry.end() || !dtypeIt->is_string() || shapeIt == entry.end() ||
            !shapeIt->is_array() || offsetsIt == entry.end() || !offsetsIt->is_array() ||
            offsetsIt->size() != 2)
            fail(path_, "张量 " + name + " 的描述不完整");

        TensorInfo info;
        info.name = name;
        const std::string dtype = dtypeIt->get<std::string>();
        bool known = false;
        std::size_t elementSize = 0;
        for (const auto& d : kDTypes) {
            if (dtype == d.name) {
                info.dtype = d.type;
                elementSize = d.size;
                known = true;
            }
        }
        if (!known) fail(path_, "张量 " + name + " 的数据类型 " + dtype + " 不受支持");

        // Multiply with an overflow check so a lying shape cannot wrap around to a small size.
        // Every partial product must fit elementCount()'s signed count, even when a later zero
        // would bring the total back to nothing.
        std::int64_t partial = 1;
        // Starts at the element size, so it ends as a byte count: F32 with shape [2, 3] goes 4, 8,
        // 24. An empty shape leaves one element.
        std::uint64_t expected = elementSize;
        for (const auto& d : *shapeIt) {
            // An unsigned value beyond int64 turns negative in the conversion and is refused here
            // too.
            if (!d.is_number_integer() || d.get<std::int64_t>() < 0)
                fail(path_, "张量 " + name + " 的形状无效");
            const std::int64_t dim = d.get<std::int64_t>();
            // The zero test also guards the division.
            if (dim != 0 && partial > std::numeric_limits<std::int64_t>::max() / dim)
                fail(path_, "张量 " + name + " 的形状过大");
            partial *= dim;
            if (dim != 0 && expected > std::numeric_limits<std::uint64_t>::max() /
                                           static_cast<std::uint64_t>(dim))
                fail(path_, "张量 " + name + " 的形状过大");
            expected *= static_cast<std::uint64_t>(dim);
            info.shape.push_back(dim);
        }
        const auto& b = (*offsetsIt)[0];
        const auto& e = (*offsetsIt)[1];
        // The JSON parser stores non-negative integers as unsigned, so this turns away negative
        // and fractional offsets.
        if (!b.is_number_unsigned() || !e.is_number_unsigned())
            fail(path_, "张量 " + name + " 的数据偏移无效");
        std::uint64_t begin = b.get<std::uint64_t>();
        std::uint64_t end = e.get<std::uint64_t>();
        // Must come before the length comparison, which would wrap if begin were greater than end.
        if (begin > end || end > bufferSize)
            fail(path_, "张量 " + name + " 的数据偏移超出文件范围");
        if (end - begin != expected)
            fail(path_, "张量 " + name + " 的数据长度与形状不符（" + std::to_string(end - begin) +
                            " 字节，应为 " + std::to_string(expected) + " 字节）");
        // Nothing aligns this address to the element type.
        info.data = buffer + begin;
        info.byteSize = static_cast<std::size_t>(expected);
        tensors_.emplace(name, std::move(info));
    }
}

} // namespace quillora::platform::llm
