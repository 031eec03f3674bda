#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// One auxiliary cloud service the user can enable: text recognition of images or speech
// synthesis of text. Its credential lives in the secret store under `id`, the values of
// `keyFieldLabels` joined with "|" in that order.
struct AuxServiceDescriptor {
    enum class Category { ocr, tts };

    // "ocr.baidu", "tts.youdao": category, ".", vendor.
    std::string id;
    std::string name;
    Category category = Category::ocr;
    std::vector<std::string> keyFieldLabels;

    bool operator==(const AuxServiceDescriptor&) const = default;
};

// "ocr" and "tts".
std::string_view toRaw(AuxServiceDescriptor::Category category);
// Exact and case-sensitive; any other text gives no category.
std::optional<AuxServiceDescriptor::Category> auxServiceCategoryFromRaw(std::string_view raw);

} // namespace quillora
