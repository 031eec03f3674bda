/*
 * Translates render modes to and from their text names by scanning one shared table, so the two
 * directions agree. Matching is exact and case-sensitive, and an unknown name gives no value.
 */
#include "core/ImageTranslation/OverlayRenderer.hpp"

#include <array>
#include <utility>

namespace quillora {

namespace {
constexpr std::array<std::pair<RenderMode, std::string_view>, 3> modeNames = {{
    {RenderMode::overlayReplace, "overlayReplace"},
    {RenderMode::floating, "floating"},
    {RenderMode::sideBySide, "sideBySide"},
}};
} // namespace

std::string_view toRaw(RenderMode mode) {
    for (const auto& [value, name] : modeNames)
        if (value == mode) return name;
    return "overlayReplace";
}

std::optional<RenderMode> renderModeFromRaw(std::string_view raw) {
    for (const auto& [value, name] : modeNames)
        if (name == raw) return value;
    return std::nullopt;
}

} // namespace quillora
