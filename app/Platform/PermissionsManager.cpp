#include "app/Platform/PermissionsManager.hpp"

#include "core/Logging/Log.hpp"

#include <QGuiApplication>

namespace quillora::app {
namespace {
bool onX11() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

bool PermissionsManager::isAccessibilityTrusted() {
    return onX11();
}

bool PermissionsManager::isScreenRecordingGranted() {
    return onX11();
}

void PermissionsManager::openScreenRecordingSettings() {
    Log::capture().info("Linux 桌面没有屏幕录制的授权设置：X11 会话下截屏无需授权");
}

void PermissionsManager::openAccessibilitySettings() {
    Log::capture().info("Linux 桌面没有辅助功能的授权设置：X11 会话下读取选中文本无需授权");
}

bool PermissionChecks::ensureAccessibility() {
    if (PermissionsManager::isAccessibilityTrusted()) return true;
    if (accessibilityPrompted_) {
        Log::capture().notice(
            "辅助功能仍不可用：当前桌面会话不是 X11（如 Wayland），无法读取选中文本；"
            "请改用 X11 会话后重启 App");
        return false;
    }
    accessibilityPrompted_ = true;
    Log::capture().notice(
        "辅助功能不可用：当前桌面会话不是 X11（如 Wayland），无法读取其他应用的选中文本"
        "或模拟复制（本会话仅提示一次）");
    return false;
}

bool PermissionChecks::ensureScreenRecording() {
    if (PermissionsManager::isScreenRecordingGranted()) return true;
    if (screenRecordingPrompted_) {
        Log::capture().notice("屏幕录制仍不可用：当前桌面会话不是 X11（如 Wayland），无法截取屏幕；"
                              "请改用 X11 会话后重启 App");
        return false;
    }
    screenRecordingPrompted_ = true;
    PermissionsManager::openScreenRecordingSettings();
    Log::capture().notice(
        "屏幕录制不可用：当前桌面会话不是 X11（如 Wayland），无法截取屏幕（本会话仅提示一次）");
    return false;
}

} // namespace quillora::app
