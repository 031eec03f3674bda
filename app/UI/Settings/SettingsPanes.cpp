/*
 * Builds a settings page's view, attaches its presenter and returns the view as the pane. Each
 * call builds a new pane, while the dependencies, the glossary lane and the glossary folder stay
 * here and outlive the single pane. Persona and gesture changes travel from a presenter through
 * this object's signals to the rest of the program.
 */
#include "app/UI/Settings/SettingsPanes.hpp"

#include "app/App/HelpPage.hpp"
#include "app/UI/Settings/AboutSettingsView.hpp"
#include "app/UI/Settings/GeneralSettingsPresenter.hpp"
#include "app/UI/Settings/GeneralSettingsView.hpp"
#include "app/UI/Settings/GlossaryLane.hpp"
#include "app/UI/Settings/GlossarySettingsPresenter.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "app/UI/Settings/PrivacySettingsPresenter.hpp"
#include "app/UI/Settings/PrivacySettingsView.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/ShortcutsSettingsPresenter.hpp"
#include "app/UI/Settings/ShortcutsSettingsView.hpp"
#include "core/Persistence/GlossaryStore.hpp"

namespace quillora::app {

SettingsPanes::SettingsPanes(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    // Without a glossary the lane stays null, and the glossary pane is still built with that null
    // lane.
    if (deps_.glossary) glossaryLane_ = GlossaryLane::make(deps_.glossary->path());
}

SettingsPanes::~SettingsPanes() {
    // The end of the run: the glossary changes asked for still reach the file.
    if (glossaryLane_) glossaryLane_->end();
}

// The store, settings and hot-key manager are dereferenced by the pages that use them, so they
// must be set; only the glossary and readOnlyStores are tested for absence.
QWidget* SettingsPanes::make(SettingsPage page) {
    switch (page) {
    case SettingsPage::general: {
        auto* view = new GeneralSettingsView(deps_.storageFaults);
        new GeneralSettingsPresenter(*view, *deps_.store);
        if (deps_.readOnlyStores) {
            // A store writes again at its next change once its file can be written: the warning
            // goes with it the next time the pane shows.
            const auto showReadOnly = [view, readOnlyStores = deps_.readOnlyStores] {
                // The function is copied into the lambda and the view is the connection's context,
                // so the refresh ends with the pane.
                view->setReadOnlyStores(readOnlyStores());
            };
            // Run once by hand so that the pane already carries the warning before its first
            // appearance.
            showReadOnly();
            connect(view, &GeneralSettingsView::appeared, view, showReadOnly);
        }
        return view;
    }
    case SettingsPage::services: {
        auto* view = new ServicesSettingsView;
        new ServicesSettingsPresenter(*view, deps_.services);
        return view;
    }
    case SettingsPage::shortcuts: {
        auto* view = new ShortcutsSettingsView;
        auto* presenter = new ShortcutsSettingsPresenter(*view, *deps_.settings, *deps_.hotkeys);
        // Signal to signal: the presenter goes with its pane, so listeners connect to this
        // longer-lived object instead.
        connect(presenter, &ShortcutsSettingsPresenter::gestureChanged, this,
                &SettingsPanes::gestureChanged);
        return view;
    }
    case SettingsPage::privacy: {
        auto* view = new PrivacySettingsView;
        new PrivacySettingsPresenter(*view, *deps_.store, PrivacySelfTest(deps_.probeURL));
        return view;
    }
    case SettingsPage::glossary: {
        auto* view = new GlossarySettingsView;
        auto* presenter =
            new GlossarySettingsPresenter(*view, *deps_.settings, glossaryLane_, glossaryFolder_);
        connect(presenter, &GlossarySettingsPresenter::promptInputsChanged, this,
                &SettingsPanes::promptInputsChanged);
        return view;
    }
    case SettingsPage::about: {
        auto* view = new AboutSettingsView;
        connect(view, &AboutSettingsView::helpRequested, view,
                [](const std::optional<std::string>& anchor) { HelpPage::open(anchor); });
        return view;
    }
    }
    // A value outside the enum yields an empty widget, so the caller still gets a pane it can own.
    return new QWidget;
}

} // namespace quillora::app
