/*
 * Formats a model's download size and maps its category to and from text through one table.
 */
#include "core/LLM/ModelSpec.hpp"

#include <cstdio>

namespace quillora {

std::string ModelSpec::sizeText() const {
    if (sizeMB < 1024) return std::to_string(sizeMB) + "MB";
    char buffer[32];
    // Dividing by 1024.0 keeps the fraction: 2355 gives 2.2998 and prints "2.3GB"; exactly 1024
    // prints "1.0GB".
    std::snprintf(buffer, sizeof buffer, "%.1fGB", sizeMB / 1024.0);
    return buffer;
}

namespace {
struct Row {
    std::string_view raw, label;
};
// Indexed by the enumerator's value, so the rows must stay in the order of Category.
constexpr Row rows[] = {{"general", "通用流利"},
                        {"translation", "翻译专精"},
                        {"coder", "程序员专精"},
                        {"academic", "学术严谨"}};
} // namespace

std::string_view toRaw(ModelSpec::Category c) {
    return rows[static_cast<int>(c)].raw;
}

std::optional<ModelSpec::Category> modelCategoryFromRaw(std::string_view raw) {
    for (auto c : ModelSpec::allCategories)
        if (toRaw(c) == raw) return c;
    return std::nullopt;
}

std::string_view label(ModelSpec::Category c) {
    return rows[static_cast<int>(c)].label;
}

} // namespace quillora
