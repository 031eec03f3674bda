#pragma once

namespace quillora::app {

// The two permissions the features need, in X11 terms. Reading other windows' selected text,
// typing the copy shortcut and watching modifier keys need an X11 session; on X11 every
// client may do all three, so the trust is simply granted there. Under Wayland (any Qt
// platform other than "xcb") it is unavailable and cannot be granted. Screen capture
// (QScreen::grabWindow) likewise works on X11 without any grant.
struct PermissionsManager {
    static bool isAccessibilityTrusted();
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
