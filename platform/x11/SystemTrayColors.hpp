#pragma once

#include <QColor>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora::platform {

// The colours a system tray publishes for the icons it shows: the _NET_SYSTEM_TRAY_COLORS
// property (CARDINAL/32: foreground, error, warning and success, each as red, green and blue
// from 0 to 65535) of its manager window, the owner of the _NET_SYSTEM_TRAY_S<screen>
// selection. The foreground is the ink a tray wants its icons drawn in, so it tells the
// shade of the panel where nothing else does. Read on Qt's X connection: interface thread.

// The foreground the tray of Qt's default screen publishes now; absent off X11, without a
// tray manager, or when it publishes nothing usable.
std::optional<QColor> systemTrayForeground();

// The foreground of a property's values; absent when fewer than three are given.
std::optional<QColor> trayForegroundOf(const std::vector<std::uint32_t>& values);

} // namespace quillora::platform
