/*
 * Converts an AI action to and from its stored JSON object, and its engine binding to and from the
 * raw string kept there. Writing takes the spelling from toRaw and reading searches the same
 * function backwards, so the two directions cannot drift apart. Reading is all or nothing: a
 * complete action or nullopt.
 */
#include "core/Actions/AIAction.hpp"

#include <nlohmann/json.hpp>

namespace quillora {

std::string_view toRaw(AIAction::EngineBinding binding) {
    switch (binding) {
    case AIAction::EngineBinding::auto_:
        return "auto";
    case AIAction::EngineBinding::localLLM:
        return "localLLM";
    case AIAction::EngineBinding::cloud:
        return "cloud";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "auto";
}

// The match is exact: "cloud" is found, "Cloud" gives nullopt. A new enumerator must also join
// allEngineBindings, or it could be written but not read back.
std::optional<AIAction::EngineBinding> engineBindingFromRaw(std::string_view raw) {
    for (AIAction::EngineBinding binding : AIAction::allEngineBindings)
        if (toRaw(binding) == raw) return binding;
    return std::nullopt;
}

std::string_view label(AIAction::EngineBinding binding) {
    switch (binding) {
    case AIAction::EngineBinding::auto_:
        return "自动";
    case AIAction::EngineBinding::localLLM:
        return "本地大模型";
    case AIAction::EngineBinding::cloud:
        return "云端";
    }
    return "自动";
}

nlohmann::json AIAction::toJSON() const {
    return nlohmann::json{{"id", id},
                          {"name", name},
                          {"systemIcon", systemIcon},
                          {"promptTemplate", promptTemplate},
                          {"engineBinding", std::string(toRaw(engineBinding))},
                          {"isBuiltin", isBuiltin}};
}

std::optional<AIAction> AIAction::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    // Points into json instead of copying, so the result holds only while json is unchanged. An
    // empty string still counts as present.
    auto text = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return nullptr;
        return it->get_ptr<const std::string*>();
    };
    const std::string* id = text("id");
    const std::string* name = text("name");
    const std::string* icon = text("systemIcon");
    const std::string* prompt = text("promptTemplate");
    const std::string* bindingRaw = text("engineBinding");
    auto builtin = json.find("isBuiltin");
    if (!id || !name || !icon || !prompt || !bindingRaw || builtin == json.end() ||
        !builtin->is_boolean())
        return std::nullopt;
    auto binding = engineBindingFromRaw(*bindingRaw);
    if (!binding) return std::nullopt;
    return AIAction{*id, *name, *icon, *prompt, *binding, builtin->get<bool>()};
}

} // namespace quillora
