// Stream lines: any bytes in any chunks give lines no longer than the limit, or the
// line-length error; the event payload reader takes every line.
#include "core/Base/LineSplitter.hpp"
#include "core/Engines/ChatStreaming.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quillora::LineSplitter lines(256);
    try {
        // The first byte decides where the chunks are cut.
        const std::size_t step = size ? (data[0] % 17) + 1 : 1;
        for (std::size_t at = 0; at < bytes.size(); at += step)
            for (const auto& line : lines.feed(bytes.substr(at, step))) {
                if (line.size() > 256) __builtin_trap();
                (void)quillora::ssePayload(line);
            }
        if (auto rest = lines.finish()) (void)quillora::ssePayload(*rest);
    } catch (const quillora::LineTooLongError&) {
    }
    return 0;
}
