// A .safetensors file of any bytes: the header's length, its JSON (with the nesting limit) and
// every tensor's type, shape and offsets. What loads lies wholly inside the file.
#include "FuzzFile.hpp"
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/model/SafetensorsFile.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::platform::llm;
    const quillora::fuzz::MemoryFile file(
        std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const SafetensorsFile tensors(file.path());
        for (const auto& [name, info] : tensors.tensors()) {
            if (info.byteSize !=
                static_cast<std::size_t>(info.elementCount()) * dtypeSize(info.dtype))
                __builtin_trap();
            // Every byte of every tensor is readable: a read past the mapped file faults.
            unsigned char sum = 0;
            for (std::size_t i = 0; i < info.byteSize; ++i) {
                unsigned char byte;
                std::memcpy(&byte, info.data + i, 1);
                sum = static_cast<unsigned char>(sum + byte);
            }
            (void)sum;
        }
    } catch (const ModelLoadError&) {
    }
    return 0;
}
