#pragma once

#include <QMargins>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// What the X server itself says about windows, read on a connection of its own, as another
// client (a pager, a window manager) would see it.
namespace X11Probe {

// A window's rectangle in root coordinates; empty when the window does not exist.
QRect rootGeometry(std::uint32_t window);
// Whether the window is mapped and all its ancestors are (it can be seen).
bool isViewable(std::uint32_t window);
// The atom names of an ATOM-list property ("_NET_WM_STATE").
std::vector<std::string> atomNames(std::uint32_t window, const char* property);
// A CARDINAL property's first value ("_NET_WM_DESKTOP").
std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* property);
// How far the window manager's frame reaches beyond the window on each side: its border, its
// title bar (_NET_FRAME_EXTENTS); absent for a window no window manager frames.
std::optional<QMargins> frameExtents(std::uint32_t window);
// Whether the root's _NET_SUPPORTED (the running window manager's list) names `atom`.
bool windowManagerSupports(const char* atom);
// A window of another client, as a pager or a test of a whole program sees it.
struct ClientWindow {
    std::uint32_t id = 0;
    bool topLevel = false; // a child of the root (not embedded into another client's window)
    bool viewable = false;
    QRect geometry; // in root coordinates
};
// Every window of the tree whose WM_CLASS instance or class is `name`, ignoring case, in
// stacking order (bottom first) within each parent.
std::vector<ClientWindow> windowsOfClass(const std::string& name);

// The window manager's client windows in stacking order, bottom first
// (_NET_CLIENT_LIST_STACKING); empty without a window manager.
std::vector<std::uint32_t> clientStacking();

// The root's _NET_CURRENT_DESKTOP, and a pager's request to switch it.
std::optional<std::uint32_t> currentDesktop();
void switchToDesktop(std::uint32_t desktop);

} // namespace X11Probe
} // namespace quillora::test
