/*
 * Asks the X server which colours a tray manager publishes and turns the first three numbers into
 * a QColor. systemTrayForeground resolves two atoms, finds the window that owns the tray
 * selection, reads the colour property from it and hands the raw values to trayForegroundOf. Each
 * step needs the result of the one before, and a missing connection, atom, owner or property ends
 * as an absent colour.
 */
#include "platform/x11/SystemTrayColors.hpp"

#include "platform/x11/QtX11Connection.hpp"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillora::platform {

namespace {

xcb_atom_t existingAtom(xcb_connection_t* c, const std::string& name) {
    // Only if it exists: a name nobody interned is a tray nobody runs.
    auto cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A name nobody interned gives a reply holding XCB_ATOM_NONE, a failed request gives no reply;
    // both come out as XCB_ATOM_NONE, so the caller tests one value.
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

int defaultScreen() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    return display ? DefaultScreen(display) : 0;
}

} // namespace

std::optional<QColor> trayForegroundOf(const std::vector<std::uint32_t>& values) {
    if (values.size() < 3) return std::nullopt;
    const auto channel = [](std::uint32_t value) {
        // Keeps the high byte of a 16-bit channel: 65535 becomes 255 and 32768 becomes 128. The
        // clamp comes first because 65536 shifted would give 256, outside QColor's range.
        return static_cast<int>(std::min<std::uint32_t>(value, 0xFFFF) >> 8);
    };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

std::optional<QColor> systemTrayForeground() {
    xcb_connection_t* c = qtX11Connection();
    if (!c) return std::nullopt;
    const xcb_atom_t selection =
        existingAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(defaultScreen()));
    const xcb_atom_t colours = existingAtom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) return std::nullopt;

    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t manager = owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(owner);
    if (manager == XCB_WINDOW_NONE) return std::nullopt;

    // The manager may go between the two requests: its window is then gone and the reply an
    // error, which reads as nothing published.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, manager, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, so a full property of 48 bytes gives 12 values.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return trayForegroundOf(values);
}

} // namespace quillora::platform
