/*
 * Converts text between the two scripts by picking a direction, loading that direction's converter
 * if needed, and feeding it the repaired text in NUL-free pieces. A failed load and a failed
 * conversion are both logged and reach the caller as an absent value, not as an exception. Each
 * direction has its own once flag, so loading one does not hold up the other.
 */
#include "platform/language/OpenCCConverter.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

#include <opencc/SimpleConverter.hpp>

#include <exception>

namespace quillora::platform {

OpenCCConverter::OpenCCConverter(std::string toSimplifiedConfig, std::string toTraditionalConfig)
    : toSimplified_(std::move(toSimplifiedConfig)), toTraditional_(std::move(toTraditionalConfig)) {
}

OpenCCConverter::~OpenCCConverter() = default;

OpenCCConverter::Direction::Direction(std::string config) : config(std::move(config)) {}

OpenCCConverter::Direction::~Direction() = default;

const opencc::SimpleConverter* OpenCCConverter::converterFor(Transform transform) const {
    Direction& direction =
        transform == Transform::traditionalToSimplified ? toSimplified_ : toTraditional_;
    // The exception is caught inside the callable because one that escaped would leave the flag
    // unset, and each later call would try the load again.
    std::call_once(direction.loaded, [&direction] {
        try {
            direction.converter = std::make_unique<const opencc::SimpleConverter>(direction.config);
        } catch (const std::exception& error) {
            Log::app().error("简繁转换数据无法载入（%{public}s）：%{public}s", direction.config,
                             error.what());
        }
    });
    return direction.converter.get();
}

std::optional<std::string> OpenCCConverter::convert(std::string_view text,
                                                    Transform transform) const {
    const opencc::SimpleConverter* converter = converterFor(transform);
    if (!converter) return std::nullopt;
    // OpenCC throws on invalid UTF-8 and reads its input as a C string.
    const std::string valid = unicode::lossyUTF8(text);
    std::string out;
    out.reserve(valid.size());
    try {
        // For "a\0b" the first pass converts "a" and copies the NUL; the second starts at index 2,
        // finds no further NUL, converts "b" and leaves the loop.
        for (std::size_t start = 0;;) {
            std::size_t nul = valid.find('\0', start);
            std::size_t end = nul == std::string::npos ? valid.size() : nul;
            if (end > start) out += converter->Convert(valid.data() + start, end - start);
            if (nul == std::string::npos) break;
            out.push_back('\0');
            start = nul + 1;
        }
    } catch (const std::exception& error) {
        // The message may quote the text, so it stays private.
        Log::app().error("简繁转换失败：%s", error.what());
        return std::nullopt;
    }
    return out;
}

} // namespace quillora::platform
