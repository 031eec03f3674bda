#pragma once

class QWindow;

namespace quillora::platform {

// Puts a top-level window on every virtual desktop: _NET_WM_DESKTOP 0xFFFFFFFF and the
// _NET_WM_STATE_STICKY state. Before the window is mapped both are written on it (the window
// manager reads them when it takes the window over, and Qt keeps states it did not set);
// while it is mapped the window manager is asked by client messages, as the window-manager
// hints convention requires. Creates the native window if needed; does nothing off X11.
void showOnAllDesktops(QWindow* window);

// Undoes showOnAllDesktops(): the window belongs to the desktop shown now (_NET_WM_DESKTOP
// of the root's _NET_CURRENT_DESKTOP) and loses the sticky state, written on the window
// before it is mapped and asked of the window manager while it is. Does nothing off X11.
void showOnCurrentDesktopOnly(QWindow* window);

// Withdraws a move asked of the window manager (_NET_WM_MOVERESIZE_CANCEL) that it has not
// begun: a button released before the window manager took the pointer never reaches it, and
// the window would otherwise hang on the pointer until the next click. Does nothing off X11.
void cancelWindowManagerMove(QWindow* window);

} // namespace quillora::platform
