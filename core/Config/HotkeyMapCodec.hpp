#pragma once

#include "core/Hotkeys/HotkeyAction.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The stored form of the hot-key map under "settings.hotkeys": one compact JSON object with a
// member per assigned action, named by the action's raw value, whose value is the combination
// ({"translateSelection":{"keyCode":2,"modifiers":3}}). Member order carries no meaning.
struct HotkeyMapCodec {
    static std::string encode(const HotkeyMap& map);
    // Absent when `bytes` is not a JSON object whose every member is a key combination (one
    // bad member spoils the whole map). Members named after no action are skipped.
    static std::optional<HotkeyMap> decode(std::string_view bytes);
};

} // namespace quillora
