#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The port to a Simplified/Traditional Chinese converter (OpenCC in the platform layer).
// Implementations must be safe to call from several threads at once.
class ChineseScriptConverter {
public:
    enum class Transform {
        traditionalToSimplified, // the ICU transliterator "Hant-Hans"
        simplifiedToTraditional, // the ICU transliterator "Hans-Hant"
    };

    virtual ~ChineseScriptConverter() = default;

    // The UTF-8 text with its Han characters converted; every other character passes through
    // unchanged. Absent when the conversion cannot be made (its data is missing). Never throws.
    virtual std::optional<std::string> convert(std::string_view text,
                                               Transform transform) const = 0;

    // The process's converter, installed once by the composition root. Until one is installed
    // shared() is null and every conversion counts as one that cannot be made.
    static void setShared(std::shared_ptr<const ChineseScriptConverter> converter);
    static std::shared_ptr<const ChineseScriptConverter> shared();
};

} // namespace quillora
