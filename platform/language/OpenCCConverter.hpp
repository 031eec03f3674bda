#pragma once

#include "core/Models/ChineseScriptConverter.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace opencc {
class SimpleConverter;
}

namespace quillora::platform {

// Simplified/Traditional conversion with OpenCC. Unlike a character-by-character transform it
// works on phrases, so one Simplified character becomes the right one of several Traditional
// ones (头发 → 頭髮, but 发展 → 發展).
//
// Each direction's configuration is loaded on its first use (about 40 ms) and kept for the
// life of the object; a configuration that cannot be loaded is reported once to Log::app()
// and its conversions answer absent from then on. Conversion itself is read-only, so one
// instance serves every thread at once.
class OpenCCConverter final : public ChineseScriptConverter {
public:
    // Configuration names are resolved in OpenCC's data folder (/usr/share/opencc).
    explicit OpenCCConverter(std::string toSimplifiedConfig = "t2s.json",
                             std::string toTraditionalConfig = "s2t.json");
    ~OpenCCConverter() override;
    OpenCCConverter(const OpenCCConverter&) = delete;
    OpenCCConverter& operator=(const OpenCCConverter&) = delete;

    // Invalid UTF-8 reads as U+FFFD; NUL characters pass through (OpenCC itself would stop at
    // the first one).
    std::optional<std::string> convert(std::string_view text, Transform transform) const override;

private:
    struct Direction {
        explicit Direction(std::string config);
        ~Direction(); // where opencc::SimpleConverter is complete
        const std::string config;
        std::once_flag loaded;
        std::unique_ptr<const opencc::SimpleConverter> converter;
    };
    const opencc::SimpleConverter* converterFor(Transform transform) const;

    mutable Direction toSimplified_;
    mutable Direction toTraditional_;
};

} // namespace quillora::platform
