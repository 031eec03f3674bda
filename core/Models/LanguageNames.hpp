#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillora {

// The Chinese names the user sees for the program's language codes: result-card captions,
// compare-window column titles, the list of missing language packs.
struct LanguageNames {
    // The eleven known codes and their names.
    static const std::map<std::string, std::string, std::less<>>& map();
    // The name of a known code; any other code unchanged. Exact and case-sensitive: "ZH-HANS"
    // is not "zh-Hans".
    static std::string name(std::string_view code);
};

} // namespace quillora
