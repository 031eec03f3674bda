#include "app/UI/Settings/PrivacySettingsPresenter.hpp"

#include "app/App/SettingsStore.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/UI/Settings/PrivacySettingsView.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

namespace quillora::app {

PrivacySettingsPresenter::PrivacySettingsPresenter(PrivacySettingsView& view, SettingsStore& store,
                                                   PrivacySelfTest selfTest)
    : QObject(&view), view_(view), store_(store), selfTest_(std::move(selfTest)) {
    PrivacySettingsView* v = &view;
    SettingsStore* s = &store;
    connect(v, &PrivacySettingsView::privacyModeToggled, s, &SettingsStore::setPrivacyMode);
    connect(v, &PrivacySettingsView::confirmBeforeCloudToggled, s,
            &SettingsStore::setConfirmBeforeCloud);
    connect(v, &PrivacySettingsView::selfTestRequested, this,
            &PrivacySettingsPresenter::runSelfTest);
    connect(v, &PrivacySettingsView::accessibilityRefreshRequested, this, [v] {
        const AccessibilityStatus status = PermissionsManager::accessibilityStatus();
        v->setAccessibility(status.trusted, status.reason);
    });
    connect(v, &PrivacySettingsView::appeared, this, &PrivacySettingsPresenter::refresh);

    connect(s, &SettingsStore::privacyModeChanged, this,
            &PrivacySettingsPresenter::showPrivacyMode);
    connect(s, &SettingsStore::confirmBeforeCloudChanged, v,
            &PrivacySettingsView::setConfirmBeforeCloud);
    refresh();
}

void PrivacySettingsPresenter::refresh() {
    // The consent dialog's "不再提醒" and the tray's modes write behind the pane's back.
    store_.refreshFromSettings();
    showPrivacyMode(store_.privacyMode());
    view_.setConfirmBeforeCloud(store_.confirmBeforeCloud());
    const AccessibilityStatus status = PermissionsManager::accessibilityStatus();
    view_.setAccessibility(status.trusted, status.reason);
}

void PrivacySettingsPresenter::showPrivacyMode(bool on) {
    view_.setPrivacyMode(on);
    // The button asks the guard, not the setting: the test proves what the session does. The
    // tray and the hot key write the setting first and switch the guard right after, so the
    // guard is asked once more when the change at hand is done.
    showSelfTestAvailability();
    QMetaObject::invokeMethod(this, &PrivacySettingsPresenter::showSelfTestAvailability,
                              Qt::QueuedConnection);
}

void PrivacySettingsPresenter::showSelfTestAvailability() {
    // One test at a time: each starts by resetting the shared count.
    view_.setSelfTestEnabled(!testing_ && PrivacyGuard::shared().isPrivacyMode());
}

bool PrivacySettingsPresenter::runSelfTest() {
    if (testing_) return false;
    const bool sent = selfTest_.run(alive_, [this](std::int64_t blocked) {
        testing_ = false;
        view_.setBlockedCount(blocked);
        showSelfTestAvailability();
        emit selfTestFinished(blocked);
    });
    testing_ = sent;
    showSelfTestAvailability();
    return sent;
}

} // namespace quillora::app
