/*
 * Reads the quick mode out of the stored privacy flag and default engine, and writes a chosen mode
 * back to the same two settings. Both methods that change the flag store it first and then copy it
 * from the settings to the guard, which keeps the two in step.
 */
#include "core/Models/TranslationModeSwitch.hpp"

#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"

#include <algorithm>

namespace quillora {

TranslationModeSwitch::TranslationModeSwitch(AppSettings& settings,
                                             const EngineConfigStore& engines,
                                             std::function<void()> openSettingsWindow,
                                             PrivacyGuard& guard)
    : settings_(settings), engines_(engines), openSettingsWindow_(std::move(openSettingsWindow)),
      guard_(guard) {}

TranslationMode TranslationModeSwitch::currentTranslationMode() const {
    // Privacy is tested first and hides the engine: with a cloud default and the flag on, the mode
    // is privacy, and togglePrivacyMode brings back pro.
    if (settings_.privacyMode()) return TranslationMode::privacy;
    if (CloudEngineCatalog::descriptor(settings_.defaultEngineID())) return TranslationMode::pro;
    return TranslationMode::fast;
}

std::optional<std::string>
TranslationModeSwitch::firstEnabledCloudEngineID(const EngineConfigStore& engines) {
    const auto enabled = engines.enabledEngineIDs();
    // The catalogue is the outer loop, so its order decides the result, whatever order the enabled
    // identifiers come in.
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all())
        if (std::find(enabled.begin(), enabled.end(), d.id) != enabled.end()) return d.id;
    return std::nullopt;
}

void TranslationModeSwitch::applyTranslationMode(TranslationMode mode) {
    switch (mode) {
    case TranslationMode::fast:
    case TranslationMode::privacy:
        settings_.setPrivacyMode(mode == TranslationMode::privacy);
        // Choosing privacy here also replaces a cloud default, so switching the flag off later
        // leads to fast, not pro.
        settings_.setDefaultEngineID(EngineIDs::localFast);
        break;
    case TranslationMode::pro: {
        auto engineID = firstEnabledCloudEngineID();
        if (!engineID) {
            if (openSettingsWindow_) openSettingsWindow_();
            // Returning here skips the guard update and the log line too, since no mode was
            // applied.
            return;
        }
        settings_.setPrivacyMode(false);
        settings_.setDefaultEngineID(*engineID);
        break;
    }
    }
    guard_.setPrivacyMode(settings_.privacyMode());
    Log::app().info("切换翻译模式：%{public}s", toRaw(mode));
}

void TranslationModeSwitch::togglePrivacyMode() {
    settings_.setPrivacyMode(!settings_.privacyMode());
    guard_.setPrivacyMode(settings_.privacyMode());
    Log::privacy().notice("隐私模式 = %{bool,public}d", settings_.privacyMode());
}

} // namespace quillora
