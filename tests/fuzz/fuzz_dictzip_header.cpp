// A dictd data file of any bytes: the gzip header with its chunk table ("RA" field), or plain
// text. A file that opens is read at a few ranges, each within one look-up's budget; a read
// either fails with DictdError or gives exactly the bytes asked for.
#include "FuzzFile.hpp"
#include "platform/dictionary/DictdError.hpp"
#include "platform/dictionary/DictzipFile.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillora::platform::DictzipFile;
    const quillora::fuzz::MemoryFile file(
        std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const DictzipFile dict(file.path());
        const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 1},
                                                                  {0, 64},
                                                                  {15, 2},
                                                                  {100, 1000},
                                                                  {0, DictzipFile::maxReadBytes},
                                                                  {UINT64_MAX - 1, 2}};
        DictzipFile::LookUpBudget budget;
        for (const auto& [offset, length] : ranges) {
            try {
                if (dict.read(offset, length, &budget).size() != length) __builtin_trap();
            } catch (const quillora::platform::DictdError&) {
            }
        }
    } catch (const quillora::platform::DictdError&) {
    }
    return 0;
}
