// One CC-CEDICT line of any bytes, and its card text.
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"
#include "core/Dictionaries/OfflineDictionaryStore.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto entry = quillora::CEDICTParser::parse(line))
        (void)quillora::OfflineDictionaryStore::renderChinese({*entry});
    return 0;
}
