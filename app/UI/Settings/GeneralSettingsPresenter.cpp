/*
 * Wires the general settings pane to the settings store in both directions, then fills the pane
 * once. Choices travel from view to store, and the store's change signals travel back to the
 * view's setters. The connections run directly between the two objects, so after construction the
 * presenter itself handles nothing.
 */
#include "app/UI/Settings/GeneralSettingsPresenter.hpp"

#include "app/App/SettingsStore.hpp"
#include "app/UI/Settings/GeneralSettingsView.hpp"

namespace quillora::app {

GeneralSettingsPresenter::GeneralSettingsPresenter(GeneralSettingsView& view, SettingsStore& store)
    : QObject(&view), view_(view), store_(store) {
    GeneralSettingsView* v = &view;
    SettingsStore* s = &store;
    // The old problem mark is cleared before the store is asked; the other way round, a failure
    // reported during the call would be wiped out.
    connect(v, &GeneralSettingsView::launchAtLoginToggled, s, [v, s](bool on) {
        v->setLaunchAtLoginProblem(false);
        s->setLaunchAtLogin(on);
    });
    connect(v, &GeneralSettingsView::clipboardMonitoringToggled, s,
            &SettingsStore::setClipboardMonitoring);
    connect(v, &GeneralSettingsView::appearanceChosen, s, &SettingsStore::setAppearance);
    connect(v, &GeneralSettingsView::sourceLanguageChosen, s, &SettingsStore::setSourceLanguage);
    connect(v, &GeneralSettingsView::targetLanguageChosen, s, &SettingsStore::setTargetLanguage);
    // Each time the pane appears the store refreshes, which picks up settings changed elsewhere.
    connect(v, &GeneralSettingsView::appeared, s, &SettingsStore::refreshFromSettings);

    connect(s, &SettingsStore::launchAtLoginChanged, v, &GeneralSettingsView::setLaunchAtLogin);
    connect(s, &SettingsStore::launchAtLoginFailed, v, [v] { v->setLaunchAtLoginProblem(true); });
    connect(s, &SettingsStore::clipboardMonitoringChanged, v,
            &GeneralSettingsView::setClipboardMonitoring);
    connect(s, &SettingsStore::appearanceChanged, v, &GeneralSettingsView::setAppearance);
    connect(s, &SettingsStore::sourceLanguageChanged, v, &GeneralSettingsView::setSourceLanguage);
    connect(s, &SettingsStore::targetLanguageChanged, v, &GeneralSettingsView::setTargetLanguage);

    // Refreshing first lets showAll() read current values.
    store_.refreshFromSettings();
    showAll();
}

// Sets every value, whether or not the refresh announced a change for it.
void GeneralSettingsPresenter::showAll() {
    view_.setLaunchAtLogin(store_.launchAtLogin());
    view_.setClipboardMonitoring(store_.clipboardMonitoring());
    view_.setAppearance(store_.appearance());
    view_.setSourceLanguage(store_.sourceLanguage());
    view_.setTargetLanguage(store_.targetLanguage());
}

} // namespace quillora::app
