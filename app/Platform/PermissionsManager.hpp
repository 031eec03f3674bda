#pragma once

#include <string>
#include <string_view>

namespace quillora::app {

// Whether the program may read other windows' selected text and type the copy shortcut, and
// why not when it may not.
struct AccessibilityStatus {
    bool trusted = false;
    std::string reason; // empty when trusted
    bool operator==(const AccessibilityStatus&) const = default;
};

// The two permissions the features need, in X11 terms. Reading other windows' selected text,
// typing the copy shortcut and watching modifier keys need an X11 session; on X11 every
// client may do all three, so the trust is simply granted there. Under Wayland (any Qt
// platform other than "xcb") it is unavailable and cannot be granted. Screen capture
// (QScreen::grabWindow) likewise works on X11 without any grant.
struct PermissionsManager {
    static bool isAccessibilityTrusted();
    // Trusted on X11 when our own connection to the display opens and the server offers
    // XTest; otherwise untrusted, with the reason in Chinese.
    static AccessibilityStatus accessibilityStatus();
    // The same decision from its facts: the Qt platform name ("xcb" for X11), whether a
    // display connection opened, whether it has XTest.
    static AccessibilityStatus accessibilityStatus(std::string_view platform, bool displayOpen,
                                                   bool hasXTest);
    static bool isScreenRecordingGranted();
    // There is no privacy pane to open on a Linux desktop; these only note the request in the
    // log, so that the callers stay as they are.
    static void openScreenRecordingSettings();
    static void openAccessibilitySettings();
};

// The checks a feature runs before it needs a permission, with the at-most-once-per-launch
// notice. The composition root owns one and answers ensureAccessibility() and
// ensureScreenRecording() through it. Interface thread only.
class PermissionChecks {
public:
    bool ensureAccessibility();
    bool ensureScreenRecording();

    bool accessibilityPrompted() const { return accessibilityPrompted_; }
    bool screenRecordingPrompted() const { return screenRecordingPrompted_; }

private:
    bool accessibilityPrompted_ = false;
    bool screenRecordingPrompted_ = false;
};

} // namespace quillora::app
