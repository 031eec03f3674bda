#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace quillora::platform {

// Qt's own X connection, so that our requests keep their order with Qt's; null when the
// application does not run on X11 (or there is no application).
inline xcb_connection_t* qtX11Connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace quillora::platform
