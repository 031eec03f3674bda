// A dictd dictionary of any bytes: the .index up to the first NUL, the data file (dictzip or
// plain) after it. Every headword of the index is looked up; a look-up either fails with
// DictdError or answers entries no longer than a read may be.
#include "FuzzFile.hpp"
#include "platform/dictionary/DictdDictionary.hpp"
#include "platform/dictionary/DictdError.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    const std::string_view index = bytes.substr(0, split);
    const std::string_view dictData =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    const quillora::fuzz::MemoryFile indexFile(index), dataFile(dictData);
    try {
        const DictdDictionary dictionary(indexFile.path(), dataFile.path());
        std::size_t asked = 0;
        for (std::size_t start = 0; start < index.size() && asked < 32; ++asked) {
            std::size_t end = index.find('\n', start);
            if (end == std::string_view::npos) end = index.size();
            const std::string_view line = index.substr(start, end - start);
            start = end + 1;
            try {
                for (const auto& entry : dictionary.entries(line.substr(0, line.find('\t'))))
                    if (entry.size() > DictzipFile::maxReadBytes) __builtin_trap();
            } catch (const DictdError&) {
            }
        }
    } catch (const DictdError&) {
    }
    return 0;
}
