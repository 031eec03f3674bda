#pragma once

#include "app/App/AuxServiceVerification.hpp"
#include "app/App/CloudServiceVerification.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Settings/ServiceEnablement.hpp"
#include "app/UI/Settings/ServiceListView.hpp"
#include "app/UI/Settings/ServicesSettingsPresenter.hpp"
#include "app/UI/Settings/ServicesSettingsView.hpp"
#include "app/UI/Settings/SettingsRootView.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

// Generous: the machine is shared and a loaded X server is slow.
inline constexpr std::chrono::milliseconds servicesWait{20000};

// The question named `name` that is open over `pane`'s window, if any.
inline QMessageBox* openQuestion(QWidget& pane, const char* name) {
    QCoreApplication::processEvents();
    for (QMessageBox* box : pane.window()->findChildren<QMessageBox*>(QString::fromUtf8(name)))
        if (box->isVisible()) return box;
    return nullptr;
}

// The services page in a settings window of its own over private defaults and a secret store
// the test chooses (in memory, or the real Secret Service), with the speech service recording.
class ServicesPageFixture : public SpeechRecordingTest {
protected:
    void TearDown() override {
        root.reset();
        cloudVerification.reset();
        auxVerification.reset();
        SpeechRecordingTest::TearDown();
    }

    // The engine manager over the defaults and `secrets`; every cloud request is allowed.
    void makeManager(FixedHostEndpoints fixedHosts = {}) {
        engines = std::make_unique<app::EngineManager>(
            secrets, defaults, [](const std::string&, std::stop_token) { return true; },
            NetworkService::session(), std::move(fixedHosts));
    }

    // Whether some catalogue model suits the machine the page is shown on.
    bool machineRunsModels = true;

    app::ServicesPageDependencies dependencies() {
        app::ServicesPageDependencies d;
        d.engines = engines.get();
        d.settings = &settings;
        // The settings post their notices on the shared hub.
        d.notifications = &NotificationHub::shared();
        d.installedModels = [this] { return installed; };
        d.activeModel = [this]() -> std::optional<ModelSpec> {
            for (const ModelSpec& model : installed)
                if (model.id == settings.preferredLocalModelID()) return model;
            if (installed.empty()) return std::nullopt;
            return installed.front();
        };
        d.localModelReady = [this] { return !installed.empty(); };
        d.canRunLocalModel = [this] { return machineRunsModels; };
        d.openModelMarket = [this] { ++marketOpened; };
        d.speech = [this]() -> app::SpeechService& { return *speech; };
        d.applyTTSService = [this] { ++ttsApplied; };
        d.openURL = [this](const std::string& url) { opened.push_back(url); };
        d.session = &NetworkService::session();
        d.cloudVerification = cloudVerification.get();
        d.auxVerification = auxVerification.get();
        return d;
    }

    app::ServicesSettingsView* open() {
        if (!engines) makeManager();
        if (!cloudVerification)
            cloudVerification = std::make_unique<app::CloudServiceVerification>(*engines);
        if (!auxVerification) {
            app::AuxServiceVerification::Dependencies d;
            d.engines = engines.get();
            d.settings = &settings;
            d.speech = [this]() -> app::SpeechService& { return *speech; };
            auxVerification = std::make_unique<app::AuxServiceVerification>(std::move(d));
        }
        root = std::make_unique<app::SettingsRootView>(app::SettingsPage::services);
        auto* view = new app::ServicesSettingsView;
        presenter = new app::ServicesSettingsPresenter(*view, dependencies());
        root->setPane(view);
        root->show();
        pumpUntil([&] { return view->isVisible(); }, servicesWait);
        return view;
    }

    app::ServiceSplitView* split() { return presenter->split(); }
    template <class Detail> Detail* detail() {
        return split() ? qobject_cast<Detail*>(split()->detail()) : nullptr;
    }
    void chooseKind(app::ServiceKind kind) {
        auto* view = qobject_cast<app::ServicesSettingsView*>(root->pane());
        int index = kind == app::ServiceKind::translation   ? 0
                    : kind == app::ServiceKind::recognition ? 1
                                                            : 2;
        QTest::mouseClick(view->picker()->segment(index), Qt::LeftButton);
    }
    // Clicks the list row of `id`, as the user selects it.
    void selectRow(const std::string& id) {
        QWidget* row = split()->row(id);
        ASSERT_NE(row, nullptr) << id;
        // Rows further down are scrolled into view first, as the user would.
        split()->list()->scrollToItem(split()->itemOf(id));
        QCoreApplication::processEvents();
        QTest::mouseClick(split()->list()->viewport(), Qt::LeftButton, {},
                          row->geometry().center());
    }
    void clickSwitch(const std::string& id) {
        app::SwitchToggle* toggle = split()->switchOf(id);
        ASSERT_NE(toggle, nullptr) << id;
        split()->list()->scrollToItem(split()->itemOf(id));
        QCoreApplication::processEvents();
        QTest::mouseClick(toggle, Qt::LeftButton);
    }

    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    std::shared_ptr<SecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<app::EngineManager> engines;
    std::unique_ptr<app::CloudServiceVerification> cloudVerification;
    std::unique_ptr<app::AuxServiceVerification> auxVerification;
    std::vector<ModelSpec> installed;
    int marketOpened = 0;
    int ttsApplied = 0;
    std::vector<std::string> opened;
    std::unique_ptr<app::SettingsRootView> root;
    app::ServicesSettingsPresenter* presenter = nullptr;
};

} // namespace quillora::test
