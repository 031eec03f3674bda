// The online dictionary's page scanner on any bytes.
#include "core/Engines/CambridgeParser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    (void)quillora::CambridgeParser::parse(html);
    (void)quillora::CambridgeParser::parseSenses(html);
    return 0;
}
