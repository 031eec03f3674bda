#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillora::platform::llm {

enum class TensorDType { boolean, u8, i8, i16, u16, f16, bf16, i32, u32, f32, f64, i64, u64 };

std::size_t dtypeSize(TensorDType type);
const char* dtypeName(TensorDType type);

// One tensor inside a mapped file. data may have any alignment: read it with memcpy.
struct TensorInfo {
    std::string name;
    TensorDType dtype = TensorDType::u8;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t byteSize = 0;

    std::int64_t elementCount() const;
};

// Drops the tensor's whole pages from this process's resident memory once it has been copied;
// the mapping stays valid and a later read faults them in again from the file.
void releaseTensorPages(const TensorInfo& tensor);

// A read-only memory-mapped .safetensors file whose header has been checked against the file:
// every tensor lies inside the data buffer and has exactly shape x dtype bytes. Throws
// ModelLoadError for anything else.
class SafetensorsFile {
public:
    explicit SafetensorsFile(const std::filesystem::path& path);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
    const TensorInfo* find(const std::string& name) const;
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

private:
    void parse();

    std::filesystem::path path_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::string, TensorInfo> tensors_;
    std::map<std::string, std::string> metadata_;
};

} // namespace quillora::platform::llm
