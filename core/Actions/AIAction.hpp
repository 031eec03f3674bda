#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// A named prompt template the user runs on a piece of text with the local model or a cloud
// chat engine. Built-in actions come from AIActionCatalog, the user's own from AIActionStore.
struct AIAction {
    // Which kind of engine runs the action. Stored by raw value ("auto", "localLLM", "cloud");
    // `auto` is a C++ keyword, so that case is spelled `auto_`.
    enum class EngineBinding { auto_, localLLM, cloud };
    static constexpr std::array<EngineBinding, 3> allEngineBindings = {
        EngineBinding::auto_, EngineBinding::localLLM, EngineBinding::cloud};

    // "builtin.<dotted name>" for the catalogue's actions, "custom.<UUID>" for the user's.
    // Never changed once made.
    std::string id;
    std::string name;
    // A symbol name ("character.bubble"); the UI maps it to an icon of its theme.
    std::string systemIcon;
    // Text with the placeholders "{{text}}", "{{source_lang}}" and "{{target_lang}}".
    std::string promptTemplate;
    EngineBinding engineBinding = EngineBinding::auto_;
    // True only for the catalogue's actions. Never changed once made.
    bool isBuiltin = false;

    bool operator==(const AIAction&) const = default;

    // The stored form: an object with the six keys above; "engineBinding" holds the raw value.
    nlohmann::json toJSON() const;
    // Absent unless `json` is an object holding all six keys with the right types and a known
    // binding. Other keys are ignored.
    static std::optional<AIAction> fromJSON(const nlohmann::json& json);
};

std::string_view toRaw(AIAction::EngineBinding binding);
std::optional<AIAction::EngineBinding> engineBindingFromRaw(std::string_view raw);
// The Chinese label of the action editor: "自动", "本地大模型", "云端".
std::string_view label(AIAction::EngineBinding binding);

} // namespace quillora
