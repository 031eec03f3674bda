#pragma once

#include "app/UI/Settings/ServicesSettingsPresenter.hpp"
#include "app/UI/Settings/SettingsPage.hpp"
#include "core/Privacy/PrivacySelfTest.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace quillora {
class AppSettings;
class GlossaryStore;
} // namespace quillora

namespace quillora::app {

class GlobalHotkeyManager;
class GlossaryLane;
class SettingsStore;

// Makes the pane of each settings page, its view with its presenter, over the program's
// settings, stores and services. Changes that other parts of the program must follow leave as
// its signals. Everything is borrowed for the factory's lifetime. Interface thread only.
class SettingsPanes final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        SettingsStore* store = nullptr;
        AppSettings* settings = nullptr;
        GlobalHotkeyManager* hotkeys = nullptr;
        // Absent when its database failed to open at start-up.
        GlossaryStore* glossary = nullptr;
        // The stores that failed to open, one line each.
        std::vector<std::string> storageFaults;
        // The names of the stores that can only be read now; asked whenever the general pane
        // comes on screen.
        std::function<std::vector<std::string>()> readOnlyStores;
        // Where the privacy self-test sends its probe.
        std::string probeURL = PrivacySelfTest::defaultProbeURL;
        // What the services page works over.
        ServicesPageDependencies services;
    };

    explicit SettingsPanes(Dependencies dependencies, QObject* parent = nullptr);
    ~SettingsPanes() override;

    // A new pane for `page`; the caller takes it.
    QWidget* make(SettingsPage page);

signals:
    // The double-tap gesture settings changed.
    void gestureChanged();
    // The persona changed: the prompt context must be loaded again. (A change of the glossary
    // reaches the prompt context from the glossary pane's work itself.)
    void promptInputsChanged();

private:
    Dependencies deps_;
    // The glossary panes' one lane of store work, so that each pane's work comes after the work
    // of the pane before it. Absent without a glossary.
    std::shared_ptr<GlossaryLane> glossaryLane_;
    // The folder of this run's last glossary import or export, where the next one's dialog
    // opens; empty until one is made.
    QString glossaryFolder_;
};

} // namespace quillora::app
