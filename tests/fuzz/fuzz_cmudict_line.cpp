// One CMU Pronouncing Dictionary line of any bytes.
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quillora::CMUDictParser::parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
