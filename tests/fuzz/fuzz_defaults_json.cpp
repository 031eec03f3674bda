// The defaults file: parsed with the nesting limit and turned into settings values, whatever
// the bytes; a value that parses is written back and read again unchanged.
#include "core/Base/BoundedJSON.hpp"
#include "core/Config/DefaultsValue.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = quillora::boundedjson::parse(text, false);
    if (json.is_discarded()) return 0;
    const auto value = quillora::DefaultsValue::fromJSON(json);
    if (!value) return 0;
    const auto again = quillora::DefaultsValue::fromJSON(
        quillora::boundedjson::parse(value->toJSON().dump(), false));
    if (!again || !(*again == *value)) __builtin_trap();
    return 0;
}
