// Any bytes as outside text: read as UTF-8, made safe for a terminal, its clusters bounded.
// Each result must be UTF-8 again, the terminal form must hold no control character but line
// feed and tab, and no bounded cluster may hold more code points than the bound.
#include "core/Base/OutsideText.hpp"
#include "core/Base/UnicodeText.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::unicode;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = lossyUTF8(bytes);
    if (!isValidUTF8(decoded)) std::abort();
    if (isValidUTF8(bytes) && decoded != bytes) std::abort();

    const std::string shown = terminalSafe(bytes);
    if (!isValidUTF8(shown)) std::abort();
    for (char32_t c : codepoints(shown))
        if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F)) std::abort();

    constexpr std::size_t bound = 8;
    const std::string bounded = boundedClusters(decoded, bound);
    if (!isValidUTF8(bounded) || boundedClusters(bounded, bound) != bounded) std::abort();
    for (const std::string& cluster : graphemes(bounded))
        if (codepoints(cluster).size() > bound) std::abort();
    return 0;
}
