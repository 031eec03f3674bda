#pragma once

#include "core/Config/AppSettings.hpp"
#include "core/Config/EngineConfigStore.hpp"
#include "core/Models/TranslationMode.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quillora {

// Derives the current quick mode from two settings (privacy mode, default engine) and applies
// a chosen one. The tray menu asks currentTranslationMode() each time it opens and calls
// applyTranslationMode() when the user picks a mode. Main thread only.
class TranslationModeSwitch {
public:
    // `settings`, `engines` and `guard` are borrowed and must outlive the switch.
    // `openSettingsWindow` is called when "pro" is chosen with no cloud service enabled.
    TranslationModeSwitch(AppSettings& settings, const EngineConfigStore& engines,
                          std::function<void()> openSettingsWindow,
                          PrivacyGuard& guard = PrivacyGuard::shared());

    // privacy when the privacy-mode setting is on; else pro when the default engine is an
    // entry of the cloud catalogue; else fast (also for "local.llm" and unknown identifiers).
    TranslationMode currentTranslationMode() const;

    // fast / privacy: default engine "local.fast", privacy mode off / on. pro: the first
    // enabled cloud service in catalogue order, privacy mode off; with none enabled, opens the
    // settings window and changes nothing. After a change the process-wide privacy switch
    // follows the stored setting at once, so no restart is needed.
    void applyTranslationMode(TranslationMode mode);

    // Flips the privacy-mode setting, and the process-wide switch with it; the default engine
    // stays.
    void togglePrivacyMode();

    // The first catalogue entry, in catalogue order, that the user has enabled; credentials
    // are not looked at.
    std::optional<std::string> firstEnabledCloudEngineID() const {
        return firstEnabledCloudEngineID(engines_);
    }
    static std::optional<std::string> firstEnabledCloudEngineID(const EngineConfigStore& engines);

private:
    AppSettings& settings_;
    const EngineConfigStore& engines_;
    std::function<void()> openSettingsWindow_;
    PrivacyGuard& guard_;
};

} // namespace quillora
