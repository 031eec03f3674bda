/*
 * Keeps a window on every desktop or on one, and ends a move the window manager is carrying out,
 * by speaking the window manager's own protocol over Qt's X connection. The public functions take
 * a QWindow, do nothing without a window or a connection, and look up atoms by name on every call.
 * Lookups wait for the server's reply, while messages and property writes are only queued, so each
 * path that sends something ends with a flush.
 */
#include "platform/x11/X11WindowManager.hpp"

#include "platform/x11/QtX11Connection.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillora::platform {

namespace {

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
constexpr std::uint32_t stateRemove = 0;
constexpr std::uint32_t stateAdd = 1;
constexpr std::uint32_t sourceApplication = 1;
constexpr std::uint32_t moveResizeCancel = 11;

// Blocks for one round trip. The 0 asks the server to create the name if it is new, so
// XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t root = tree ? tree->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(tree);
    return root;
}

// A window that is mapped under an unmapped ancestor counts as mapped. A failed query counts as
// unmapped, which sends placeOnDesktops down its property-writing path.
bool isMapped(xcb_connection_t* c, xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    return mapped;
}

// Queues the message without flushing. Slots not given in `data` stay 0 from the initialiser, and
// values past the fifth are dropped, since a format 32 message holds five.
void askWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                      const std::vector<std::uint32_t>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        message.data.data32[i] = data[i];
    // The event goes to the root, where the window manager listens with these masks;
    // `message.window` tells it which window is meant.
    xcb_send_event(c, 0, rootOf(c, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> atoms;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes give 3 atoms. The request's 1024 counts 32-bit units,
        // so at most 1024 atoms are read.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

// The desktop the root shows now; 0 when no window manager says.
std::uint32_t currentDesktop(xcb_connection_t* c, xcb_window_t root) {
    std::uint32_t desktop = 0;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    // A root without the property answers with format 0 and no value, so this test must come
    // before the read.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return desktop;
}

// Qt's own connection (a move Qt asked for arrives before its cancellation), for a window.
xcb_connection_t* qtConnection(QWindow* window) {
    return window ? qtX11Connection() : nullptr;
}

} // namespace

void cancelWindowManagerMove(QWindow* window) {
    xcb_connection_t* c = qtConnection(window);
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    askWindowManager(c, id, atom(c, "_NET_WM_MOVERESIZE"),
                     {0, 0, moveResizeCancel, XCB_BUTTON_INDEX_1, sourceApplication});
    xcb_flush(c);
}

namespace {

// On every desktop (sticky) or only on the one shown now: asked of the window manager while
// the window is mapped, else written on the window for the manager to read when it maps it.
void placeOnDesktops(QWindow* window, bool everyDesktop) {
    xcb_connection_t* c = qtConnection(window);
    if (!c) return;
    // winId() creates the native window if there is none yet, so a window never shown can be
    // prepared too.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const std::uint32_t where = everyDesktop ? allDesktops : currentDesktop(c, rootOf(c, id));
    if (isMapped(c, id)) {
        askWindowManager(c, id, desktop, {where, sourceApplication});
        askWindowManager(
            c, id, state,
            {everyDesktop ? stateAdd : stateRemove, sticky, XCB_ATOM_NONE, sourceApplication});
        xcb_flush(c);
        return;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &where);
    // Qt writes its own states (above, modal) on the window too: only ours changes.
    std::vector<xcb_atom_t> states = atomList(c, id, state);
    const bool present = std::find(states.begin(), states.end(), sticky) != states.end();
    // Writes only on a difference: sticky absent and wanted is appended, absent and unwanted
    // leaves the property untouched. Removing the sole state writes an empty list.
    if (present != everyDesktop) {
        if (everyDesktop)
            states.push_back(sticky);
        else
            states.erase(std::remove(states.begin(), states.end(), sticky), states.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
    }
    xcb_flush(c);
}

} // namespace

void showOnAllDesktops(QWindow* window) {
    placeOnDesktops(window, true);
}

// The window goes to the desktop shown at the time of the call, not to one it was on before it
// became sticky.
void showOnCurrentDesktopOnly(QWindow* window) {
    placeOnDesktops(window, false);
}

} // namespace quillora::platform
