/*
 * Mirrors the stored settings in fields and announces differences by signal. A setter changes the
 * field, stores the value, applies it where something running depends on it, then emits. Each
 * store on the interface thread comes back through the observer into readBack() before the setter
 * continues, so the field must already hold the new value, or the change would be announced twice.
 * Launch at login bypasses that path, as it is asked of LoginItemManager instead.
 */
#include "app/App/SettingsStore.hpp"

#include "app/App/Appearance.hpp"
#include "app/App/SettingsObserver.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/LoginItemManager.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

namespace quillora::app {

// `settings` and `guard` are dereferenced here and must not be null. The starting values are only
// loaded: nothing is applied or announced.
SettingsStore::SettingsStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), settings_(*dependencies.settings), guard_(*dependencies.guard),
      appearanceEffect_(dependencies.appearance), clipboardMonitor_(dependencies.clipboardMonitor),
      appearance_(settings_.appearance()), sourceLanguage_(settings_.sourceLanguage()),
      targetLanguage_(settings_.targetLanguage()),
      clipboardMonitoring_(settings_.clipboardMonitoring()), privacyMode_(settings_.privacyMode()),
      confirmBeforeCloud_(settings_.confirmBeforeCloud()),
      launchAtLogin_(LoginItemManager::isEnabled()) {
    observer_ = std::make_unique<SettingsObserver>(settings_.defaults());
    connect(observer_.get(), &SettingsObserver::changed, this, &SettingsStore::readBack);
}

// Defined here because the header only forward-declares SettingsObserver, and unique_ptr needs the
// complete type to delete it.
SettingsStore::~SettingsStore() = default;

void SettingsStore::setAppearance(AppSettings::Appearance value) {
    if (value == appearance_) return;
    appearance_ = value;
    settings_.setAppearance(value);
    if (appearanceEffect_) appearanceEffect_->apply(value);
    emit appearanceChanged(value);
}

void SettingsStore::setSourceLanguage(const std::string& value) {
    if (value == sourceLanguage_) return;
    sourceLanguage_ = value;
    settings_.setSourceLanguage(value);
    emit sourceLanguageChanged(value);
}

void SettingsStore::setTargetLanguage(const std::string& value) {
    if (value == targetLanguage_) return;
    targetLanguage_ = value;
    settings_.setTargetLanguage(value);
    emit targetLanguageChanged(value);
}

void SettingsStore::setClipboardMonitoring(bool value) {
    if (value == clipboardMonitoring_) return;
    clipboardMonitoring_ = value;
    settings_.setClipboardMonitoring(value);
    if (clipboardMonitor_) {
        if (value)
            clipboardMonitor_->start();
        else
            clipboardMonitor_->stop();
    }
    emit clipboardMonitoringChanged(value);
}

void SettingsStore::setPrivacyMode(bool value) {
    if (value == privacyMode_) return;
    privacyMode_ = value;
    settings_.setPrivacyMode(value);
    // Switched before the signal, so a slot that consults the guard already meets the new mode.
    guard_.setPrivacyMode(value);
    emit privacyModeChanged(value);
}

void SettingsStore::setConfirmBeforeCloud(bool value) {
    if (value == confirmBeforeCloud_) return;
    confirmBeforeCloud_ = value;
    settings_.setConfirmBeforeCloud(value);
    emit confirmBeforeCloudChanged(value);
}

void SettingsStore::setLaunchAtLogin(bool value) {
    if (value == launchAtLogin_) return;
    if (LoginItemManager::setEnabled(value)) {
        launchAtLogin_ = value;
        emit launchAtLoginChanged(value);
        return;
    }
    // The switch shows what is true now, without a second attempt.
    launchAtLogin_ = LoginItemManager::isEnabled();
    // Emitted even if the field ends as it began: with false cached, a failed switch to true
    // announces false again, which puts the pane's control back.
    emit launchAtLoginChanged(launchAtLogin_);
    emit launchAtLoginFailed();
}

void SettingsStore::refreshFromSettings() {
    readBack({});
    // No write to the defaults reports this value, so it is asked for afresh here.
    const bool launch = LoginItemManager::isEnabled();
    if (launch != launchAtLogin_) {
        launchAtLogin_ = launch;
        emit launchAtLoginChanged(launch);
    }
}

// Reads current values, not those at the time of the report: if another thread writes "en" then
// "ja" before the first report runs, that one announces "ja" and the second finds nothing to do.
void SettingsStore::readBack(const std::string&) {
    // Every stored value is read: a read is a look-up in memory, and any writer may have
    // changed any of them.
    const auto update = [this](auto& field, auto stored, auto signal) {
        if (stored == field) return;
        // Set before the signal, so a slot that passes the value back to its setter returns at the
        // equality check.
        field = stored;
        emit(this->*signal)(stored);
    };
    update(appearance_, settings_.appearance(), &SettingsStore::appearanceChanged);
    update(sourceLanguage_, settings_.sourceLanguage(), &SettingsStore::sourceLanguageChanged);
    update(targetLanguage_, settings_.targetLanguage(), &SettingsStore::targetLanguageChanged);
    update(clipboardMonitoring_, settings_.clipboardMonitoring(),
           &SettingsStore::clipboardMonitoringChanged);
    update(privacyMode_, settings_.privacyMode(), &SettingsStore::privacyModeChanged);
    update(confirmBeforeCloud_, settings_.confirmBeforeCloud(),
           &SettingsStore::confirmBeforeCloudChanged);
}

} // namespace quillora::app
