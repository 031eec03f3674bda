/*
 * Takes a snapshot of three environment variables and decides from it whether the session is
 * Wayland. The decision reads only the struct's fields, so it can be made for hand-filled values
 * too.
 */
#include "app/Platform/DesktopSession.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quillora::app {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

DesktopSession DesktopSession::current() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

bool DesktopSession::isWayland() const {
    // A non-empty type settles it alone: "x11" gives false even with WAYLAND_DISPLAY set.
    if (sessionType && !sessionType->empty()) return lowered(*sessionType) == "wayland";
    const bool hasWayland = waylandDisplay && !waylandDisplay->empty();
    const bool hasX = display && !display->empty();
    return hasWayland && !hasX;
}

} // namespace quillora::app
