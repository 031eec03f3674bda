/*
 * Sorts engine kinds into those that take a prompt and those that do not, then uses that test to
 * pick one enabled service from the catalogue.
 */
#include "core/Actions/AIActionEngineRule.hpp"

#include <algorithm>

namespace quillora {

bool AIActionEngineRule::runsPrompts(CloudEngineKind kind) {
    switch (kind) {
    case CloudEngineKind::openAICompatible:
    case CloudEngineKind::anthropic:
    case CloudEngineKind::gemini:
        return true;
    case CloudEngineKind::deepl:
    case CloudEngineKind::baidu:
    case CloudEngineKind::youdao:
    case CloudEngineKind::caiyun:
    case CloudEngineKind::niutrans:
    case CloudEngineKind::google:
    case CloudEngineKind::microsoft:
    case CloudEngineKind::tencent:
    case CloudEngineKind::aliyun:
    case CloudEngineKind::volcengine:
        return false;
    }
    // Reached only by a value that no case names, which counts as unable to run prompts. Without a
    // default label, compilers can warn about an unlisted kind.
    return false;
}

std::optional<CloudEngineDescriptor>
AIActionEngineRule::firstEnabledChatService(const std::vector<std::string>& enabledIDs) {
    // Walking the catalogue rather than `enabledIDs` makes its order decide: with A before B
    // there, enabled {B, A} still gives A.
    for (const CloudEngineDescriptor& descriptor : CloudEngineCatalog::all()) {
        if (!runsPrompts(descriptor.kind)) continue;
        if (std::find(enabledIDs.begin(), enabledIDs.end(), descriptor.id) != enabledIDs.end())
            return descriptor;
    }
    return std::nullopt;
}

} // namespace quillora
