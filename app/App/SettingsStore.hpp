#pragma once

#include "core/Config/AppSettings.hpp"

#include <QObject>

#include <memory>
#include <string>

namespace quillora {
class PrivacyGuard;
}

namespace quillora::app {

class AppearanceController;
class ClipboardMonitor;
class SettingsObserver;

// The settings the general and privacy panes bind to, kept current for them and applied to
// the running program when the user changes one:
// - a setter (the user's change) writes the setting first, then applies it (the palette, the
//   clipboard monitor, the privacy switch, the autostart file) and then announces the value;
// - a write made elsewhere (the tray's modes, the privacy hot key, the consent dialog's "不再
//   提醒") is read back and announced, never written or applied again, so no change loops.
// Launch at login is no stored setting: it is whether the autostart file exists.
// Everything is borrowed for the store's lifetime. Interface thread only.
class SettingsStore final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        PrivacyGuard* guard = nullptr;
        // Each may be absent (a test without a running program); its step is then skipped.
        AppearanceController* appearance = nullptr;
        ClipboardMonitor* clipboardMonitor = nullptr;
    };

    explicit SettingsStore(Dependencies dependencies, QObject* parent = nullptr);
    ~SettingsStore() override;

    AppSettings::Appearance appearance() const { return appearance_; }
    std::string sourceLanguage() const { return sourceLanguage_; }
    std::string targetLanguage() const { return targetLanguage_; }
    bool clipboardMonitoring() const { return clipboardMonitoring_; }
    bool privacyMode() const { return privacyMode_; }
    bool confirmBeforeCloud() const { return confirmBeforeCloud_; }
    bool launchAtLogin() const { return launchAtLogin_; }

    void setAppearance(AppSettings::Appearance value);
    void setSourceLanguage(const std::string& value);
    void setTargetLanguage(const std::string& value);
    void setClipboardMonitoring(bool value);
    void setPrivacyMode(bool value);
    void setConfirmBeforeCloud(bool value);
    // Writes or removes the autostart file. When that fails the value snaps back to whether
    // the file exists, launchAtLoginChanged() tells the pane so, and launchAtLoginFailed()
    // says it failed (the reason is in the log).
    void setLaunchAtLogin(bool value);

    // Reads every value again (a pane coming on screen) and announces those that differ.
    void refreshFromSettings();

    AppSettings& settings() const { return settings_; }

signals:
    void appearanceChanged(AppSettings::Appearance value);
    void sourceLanguageChanged(const std::string& value);
    void targetLanguageChanged(const std::string& value);
    void clipboardMonitoringChanged(bool value);
    void privacyModeChanged(bool value);
    void confirmBeforeCloudChanged(bool value);
    void launchAtLoginChanged(bool value);
    void launchAtLoginFailed();

private:
    void readBack(const std::string& key);

    AppSettings& settings_;
    PrivacyGuard& guard_;
    AppearanceController* appearanceEffect_;
    ClipboardMonitor* clipboardMonitor_;
    std::unique_ptr<SettingsObserver> observer_;

    AppSettings::Appearance appearance_;
    std::string sourceLanguage_;
    std::string targetLanguage_;
    bool clipboardMonitoring_;
    bool privacyMode_;
    bool confirmBeforeCloud_;
    bool launchAtLogin_;
};

} // namespace quillora::app
