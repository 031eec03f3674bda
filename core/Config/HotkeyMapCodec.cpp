/*
 * Turns the hot-key map into JSON text and back, keyed by each action's raw name, with every
 * combination converted by KeyCombo itself.
 */
#include "core/Config/HotkeyMapCodec.hpp"

#include "core/Base/BoundedJSON.hpp"

#include <nlohmann/json.hpp>

namespace quillora {

std::string HotkeyMapCodec::encode(const HotkeyMap& map) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [action, combo] : map)
        object[std::string(toRaw(action))] = combo.toJSON();
    return object.dump();
}

std::optional<HotkeyMap> HotkeyMapCodec::decode(std::string_view bytes) {
    auto json = boundedjson::parse(bytes, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    HotkeyMap map;
    for (const auto& [name, value] : json.items()) {
        // The value is checked before the name, so a bad combination rejects the map even under an
        // unknown action.
        auto combo = KeyCombo::fromJSON(value);
        if (!combo) return std::nullopt;
        if (auto action = hotkeyActionFromRaw(name)) map[*action] = *combo;
    }
    return map;
}

} // namespace quillora
