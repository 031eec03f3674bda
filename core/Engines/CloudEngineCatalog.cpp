/*
 * Keeps two constant tables and answers lookups by walking them from the top. The first pairs each
 * protocol family with a text name, and the two raw-name functions read it in opposite directions,
 * so a name produced by one is understood by the other. The second lists the services themselves,
 * found by identifier. A family does not identify a service: OpenAI, DeepSeek, Ollama and the
 * custom entry all share openAICompatible and differ only in their row's data.
 */
#include "core/Engines/CloudEngineCatalog.hpp"

#include <array>

namespace quillora {
namespace {
// The size is written by hand and has to follow the enum. With a row too few, the spare element
// would be value-initialised to the first kind, deepl, with an empty name, and an empty raw string
// would then be read as deepl.
constexpr std::array<std::pair<CloudEngineKind, std::string_view>, 13> kindNames = {{
    {CloudEngineKind::deepl, "deepl"},
    {CloudEngineKind::openAICompatible, "openAICompatible"},
    {CloudEngineKind::anthropic, "anthropic"},
    {CloudEngineKind::gemini, "gemini"},
    {CloudEngineKind::baidu, "baidu"},
    {CloudEngineKind::youdao, "youdao"},
    {CloudEngineKind::caiyun, "caiyun"},
    {CloudEngineKind::niutrans, "niutrans"},
    {CloudEngineKind::google, "google"},
    {CloudEngineKind::microsoft, "microsoft"},
    {CloudEngineKind::tencent, "tencent"},
    {CloudEngineKind::aliyun, "aliyun"},
    {CloudEngineKind::volcengine, "volcengine"},
}};
} // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view toRaw(CloudEngineKind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind) return name;
    // A kind without a row gives an empty view, not an error.
    return {};
}

std::optional<CloudEngineKind> cloudEngineKindFromRaw(std::string_view raw) {
    for (const auto& [k, name] : kindNames)
        if (name == raw) return k;
    // Names match exactly, so "DeepL" or an empty string ends here while "deepl" is found.
    return std::nullopt;
}

const std::vector<CloudEngineDescriptor>& CloudEngineCatalog::all() {
    using K = CloudEngineKind;
    // Built on the first call and shared afterwards, so references to it stay valid. Rows are
    // filled by position: the trailing flags are base-URL edit, model edit and local service, and
    // a row that omits them gets false. Label order is also the order of the "|"-joined
    // credential, so reordering labels would misread credentials already stored.
    static const std::vector<CloudEngineDescriptor> table = {
        {"cloud.youdao",
         "有道翻译",
         K::youdao,
         "https://openapi.youdao.com",
         std::nullopt,
         {"应用 ID", "应用密钥"}},
        {"cloud.baidu",
         "百度翻译",
         K::baidu,
         "https://fanyi-api.baidu.com",
         std::nullopt,
         {"APP ID", "密钥"}},
        {"cloud.caiyun",
         "彩云小译",
         K::caiyun,
         "https://api.interpreter.caiyunai.com",
         std::nullopt,
         {"Token"}},
        {"cloud.niutrans",
         "小牛翻译",
         K::niutrans,
         "https://api.niutrans.com",
         std::nullopt,
         {"API Key"}},
        {"cloud.tencent",
         "腾讯翻译",
         K::tencent,
         "https://tmt.tencentcloudapi.com",
         std::nullopt,
         {"SecretId", "SecretKey", "区域（留空默认广州）"}},
        {"cloud.aliyun",
         "阿里翻译",
         K::aliyun,
         "https://mt.cn-hangzhou.aliyuncs.com",
         std::nullopt,
         {"AccessKey ID", "AccessKey Secret"}},
        {"cloud.volcengine",
         "火山翻译",
         K::volcengine,
         "https://translate.volcengineapi.com",
         std::nullopt,
         {"Access Key", "Secret Key"}},
        {"cloud.deepl", "DeepL", K::deepl, "https://api-free.deepl.com", std::nullopt, {"API Key"}},
        {"cloud.google",
         "Google 翻译",
         K::google,
         "https://translation.googleapis.com",
         std::nullopt,
         {"API Key"}},
        {"cloud.microsoft",
         "微软翻译",
         K::microsoft,
         "https://api.cognitive.microsofttranslator.com",
         std::nullopt,
         {"密钥", "区域（全球资源留空）"}},
        {"cloud.openai",
         "OpenAI",
         K::openAICompatible,
         "https://api.openai.com/v1",
         "gpt-4o-mini",
         {"API Key"},
         false,
         true},
        {"cloud.claude",
         "Claude",
         K::anthropic,
         "https://api.anthropic.com",
         "claude-sonnet-5",
         {"API Key"},
         false,
         true},
        {"cloud.gemini",
         "Gemini",
         K::gemini,
         "https://generativelanguage.googleapis.com",
         "gemini-2.5-flash",
         {"API Key"},
         false,
         true},
        {"cloud.deepseek",
         "DeepSeek",
         K::openAICompatible,
         "https://api.deepseek.com",
         "deepseek-chat",
         {"API Key"},
         false,
         true},
        {"cloud.ollama",
         "Ollama",
         K::openAICompatible,
         "http://127.0.0.1:11434/v1",
         "qwen2.5",
         {},
         true,
         true,
         true},
        {"cloud.custom",
         "自定义接口",
         K::openAICompatible,
         "https://api.example.com/v1",
         "gpt-4o-mini",
         {"API Key"},
         true,
         true},
    };
    return table;
}

// Hands back a copy, so a caller may change its descriptor without touching the shared table.
std::optional<CloudEngineDescriptor> CloudEngineCatalog::descriptor(std::string_view id) {
    for (const auto& d : all())
        if (d.id == id) return d;
    return std::nullopt;
}

} // namespace quillora
