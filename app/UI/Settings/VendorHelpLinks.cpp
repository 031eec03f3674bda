/*
 * Maps a service's identifier to its help page through one constant table. The lookup has no other
 * state, and an identifier outside the table yields an empty optional.
 */
#include "app/UI/Settings/VendorHelpLinks.hpp"

#include <map>

namespace quillora::app {

std::optional<std::string> VendorHelpLinks::helpURL(std::string_view id) {
    // Built on the first call and shared by later ones; C++ makes that initialisation thread-safe.
    // The keys are views, which is sound because they point at string literals that live as long
    // as the program.
    static const std::map<std::string_view, std::string> table = {
        {"cloud.youdao", "https://ai.youdao.com/"},
        {"cloud.baidu", "https://fanyi-api.baidu.com/"},
        {"cloud.caiyun", "https://dashboard.caiyunapp.com/"},
        {"cloud.niutrans", "https://niutrans.com/"},
        {"cloud.tencent", "https://cloud.tencent.com/product/tmt"},
        {"cloud.aliyun", "https://www.aliyun.com/product/ai/alimt"},
        {"cloud.volcengine", "https://www.volcengine.com/product/machine-translation"},
        {"cloud.deepl", "https://www.deepl.com/pro-api"},
        {"cloud.google", "https://cloud.google.com/translate"},
        {"cloud.microsoft", "https://azure.microsoft.com/products/ai-services/ai-translator"},
        {"cloud.openai", "https://platform.openai.com/"},
        {"cloud.claude", "https://console.anthropic.com/"},
        {"cloud.gemini", "https://aistudio.google.com/"},
        {"cloud.deepseek", "https://platform.deepseek.com/"},
        {"cloud.ollama", "https://ollama.com/"},
    };
    // The match is exact and case-sensitive. The caller receives its own copy of the address.
    if (auto found = table.find(id); found != table.end()) return found->second;
    return std::nullopt;
}

} // namespace quillora::app
