/*
 * Picks the translation route for an engine identifier and judges whether a text merits a stronger
 * engine. The built-in identifiers are matched first, so the two cloud flags matter only for the
 * remaining ones, and what cannot be served ends at the system translator with the reasons listed.
 */
#include "core/Routing/RoutingAdvisor.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/EngineIDs.hpp"

namespace quillora {

RouteDecision RoutingAdvisor::route(const std::string& engineID, bool localLLMReady,
                                    bool isKnownCloud, bool cloudEnabled) {
    if (engineID == EngineIDs::localLLM) {
        if (localLLMReady) return {RouteTarget::localLLM(), {"本地大模型已就绪"}};
        return {RouteTarget::systemLocal(), {"本地大模型未就绪 → 回退本地极速"}};
    }
    if (engineID == EngineIDs::cambridgeDictionary)
        return {RouteTarget::dictionary(), {"词典查词"}};
    if (engineID == EngineIDs::localFast)
        return {RouteTarget::systemLocal(), {"本地极速（系统翻译）"}};
    if (isKnownCloud && cloudEnabled) return {RouteTarget::cloud(engineID), {"已启用该云端引擎"}};
    if (isKnownCloud) return {RouteTarget::systemLocal(), {"该云端引擎未启用", "回退本地极速"}};
    return {RouteTarget::systemLocal(), {"未知引擎 ID", "回退本地极速"}};
}

bool RoutingAdvisor::suggestsProfessional(const std::string& text, int longThreshold) {
    std::string body = unicode::trimmed(text);
    if (body.empty()) return false;
    auto characters = unicode::graphemes(body);
    // The signed cast keeps a negative threshold from turning into a huge unsigned number.
    if (static_cast<long long>(characters.size()) >= longThreshold) return true;
    static const char* const marks[] = {".", "。", ";", "；", "!", "！", "?", "？"};
    int count = 0;
    for (const auto& c : characters)
        for (const char* m : marks)
            if (c == m) ++count;
    return count >= 4;
}

} // namespace quillora
