/*
 * Turns a language code into its Chinese display name through a fixed table, with the code itself
 * as fallback.
 */
#include "core/Models/LanguageNames.hpp"

namespace quillora {

const std::map<std::string, std::string, std::less<>>& LanguageNames::map() {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"auto", "自动"}, {"zh-Hans", "简体中文"}, {"zh-Hant", "繁体中文"}, {"zh", "中文"},
        {"en", "英语"},   {"ja", "日语"},          {"ko", "韩语"},          {"fr", "法语"},
        {"de", "德语"},   {"es", "西班牙语"},      {"ru", "俄语"},
    };
    return names;
}

std::string LanguageNames::name(std::string_view code) {
    const auto& names = map();
    // The map's std::less<> lets find take the string_view directly, without building a
    // std::string key.
    auto it = names.find(code);
    return it == names.end() ? std::string(code) : it->second;
}

} // namespace quillora
