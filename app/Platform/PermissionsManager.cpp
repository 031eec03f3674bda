/*
 * Answers permission questions from the kind of desktop session and logs why a feature cannot run.
 * The plain yes-or-no checks look at the Qt platform name alone, while accessibilityStatus() also
 * tests the display connection and XTest, so on X11 it can refuse where isAccessibilityTrusted()
 * agrees. PermissionChecks builds on the plain checks and remembers, separately for each
 * permission, whether the first refusal was already reported.
 */
#include "app/Platform/PermissionsManager.hpp"

#include "core/Logging/Log.hpp"
#include "platform/x11/X11Display.hpp"

#include <QGuiApplication>

namespace quillora::app {
namespace {
// Without an application object the answer is false, so both permissions read as missing until one
// exists.
bool onX11() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

bool PermissionsManager::isAccessibilityTrusted() {
    return onX11();
}

AccessibilityStatus PermissionsManager::accessibilityStatus() {
    const std::string platformName =
        qGuiApp ? QGuiApplication::platformName().toStdString() : std::string();
    // Returns before the shared X display is touched, so a session on another platform never asks
    // for that connection here.
    if (platformName != "xcb") return accessibilityStatus(platformName, false, false);
    platform::X11Display& display = platform::X11Display::shared();
    const bool open = display.isOpen();
    // XTest is queried only on an open display; a closed one passes false for both facts.
    return accessibilityStatus(platformName, open, open && display.hasXTest());
}

// The order of the tests picks the reason shown: ("xcb", false, false) reports the failed
// connection, not the missing XTest, because nothing was learned about the extension.
AccessibilityStatus PermissionsManager::accessibilityStatus(std::string_view platform,
                                                            bool displayOpen, bool hasXTest) {
    if (platform != "xcb")
        return {false, "当前桌面会话不是 X11（如 Wayland），无法读取其他应用的选中文本，"
                       "也无法模拟复制；请在登录界面选择 X11（Xorg）会话"};
    if (!displayOpen) return {false, "无法连接 X 服务器（DISPLAY），取词不可用"};
    if (!hasXTest)
        return {false, "X 服务器未提供 XTest 扩展，无法模拟复制；仅能读取选中文本（PRIMARY）"};
    return {true, {}};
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

// The flag is set on the first refusal and never cleared, so later refusals log the shorter
// reminder instead. The permission itself is checked anew on each call.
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
    // Reached on the first refusal alone; later ones return above with just the reminder.
    PermissionsManager::openScreenRecordingSettings();
    Log::capture().notice(
        "屏幕录制不可用：当前桌面会话不是 X11（如 Wayland），无法截取屏幕（本会话仅提示一次）");
    return false;
}

} // namespace quillora::app
