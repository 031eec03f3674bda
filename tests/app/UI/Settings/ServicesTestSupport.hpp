// Threads: HeldSecretStore (tests/support/HeldSecretStore.hpp) is steered from the test's
// interface thread, and the fixture opens it when it ends. SilencedSecretService stops the
// keyring's process and continues it in its destructor; the calls it holds meanwhile end by the
// store's own watchdog.
#pragma once

#include "app/App/AuxServiceVerification.hpp"
#include "app/App/CloudServiceVerification.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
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
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <dbus/dbus.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// Generous: the machine is shared and a loaded X server is slow.
inline constexpr std::chrono::milliseconds servicesWait{20000};
// How long the interface thread may be away during a press: it answers the user at once and
// waits for no keyring; the margin over 100 ms is for a machine busy with other work (a
// keyring that does not answer held it for seconds).
inline constexpr std::chrono::milliseconds interfaceLatency{250};

// The question named `name` that is open over `pane`'s window, if any.
inline QMessageBox* openQuestion(QWidget& pane, const char* name) {
    QCoreApplication::processEvents();
    for (QMessageBox* box : pane.window()->findChildren<QMessageBox*>(QString::fromUtf8(name)))
        if (box->isVisible()) return box;
    return nullptr;
}

// Whether the credential inputs of `pane` are done with their read of the keyring (read, or
// failed), or have none to make.
inline bool credentialsSettled(QWidget* pane) {
    auto* inputs = pane ? pane->findChild<app::CredentialInputs*>() : nullptr;
    return inputs && inputs->stored() != app::CredentialInputs::Stored::reading;
}

// The credential field `field`, locked while the keyring is read or could not be, reads in both
// themes as the other fields do: its word at 4.5:1 against what is painted behind it and its
// edge at 3:1 against the surface around it, both measured in the rendered window. Saves the
// window as <capture>-light.png and <capture>-dark.png; ends in the light theme.
inline void expectLockedFieldReadable(QLineEdit& field, const QString& capture) {
    inBothThemes([&](bool dark) {
        int texts = 0;
        int edges = 0;
        EXPECT_EQ(lines(textContrastProblems(field, app::tone::minimumContrast, &texts)), "");
        EXPECT_GT(texts, 0) << "the field's word is not measured as a text the user reads";
        EXPECT_EQ(lines(fieldEdgeProblems(field, app::tone::minimumEdgeContrast, &edges)), "");
        EXPECT_EQ(edges, 1) << "the field's edge is not measured as the other fields' are";
        saveCapture(field.window(), capture + (dark ? "-dark" : "-light"));
    });
}

// The Secret Service of the test session (scripts/with-keyring), silenced while this lives: its
// process is stopped, so the bus queues every call to it and none is answered, as from a
// keyring that hangs. Continued at the end; the calls made meanwhile run into the store's
// watchdog. silenced() is false when no process owns the service name.
class SilencedSecretService {
public:
    SilencedSecretService() {
        const unsigned pid = ownerProcess();
        if (pid == 0 || kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return;
        pid_ = static_cast<pid_t>(pid);
        // The signal is taken asynchronously: wait until the process is stopped indeed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopped() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~SilencedSecretService() {
        if (pid_ != 0) kill(pid_, SIGCONT);
    }
    SilencedSecretService(const SilencedSecretService&) = delete;
    SilencedSecretService& operator=(const SilencedSecretService&) = delete;

    bool silenced() const { return pid_ != 0 && stopped(); }

private:
    // The process that owns org.freedesktop.secrets on the session bus, as the bus knows it.
    static unsigned ownerProcess() {
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_uint32_t pid = 0;
        if (bus) {
            DBusMessage* call =
                dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetConnectionUnixProcessID");
            const char* name = "org.freedesktop.secrets";
            dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
            if (reply &&
                !dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
                pid = 0;
            if (reply) dbus_message_unref(reply);
            dbus_message_unref(call);
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
        dbus_error_free(&error);
        return pid;
    }
    // The state letter of /proc/<pid>/stat, after the parenthesised command name.
    bool stopped() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
    }

    pid_t pid_ = 0;
};

// The services page in a settings window of its own over private defaults and a secret store
// the test chooses (in memory, or the real Secret Service), with the speech service recording.
class ServicesPageFixture : public SpeechRecordingTest {
protected:
    void TearDown() override {
        root.reset();
        cloudVerification.reset();
        auxVerification.reset();
        // A verification still held in the keyring ends; its end finds nobody to report to.
        if (held) held->open();
        SpeechRecordingTest::TearDown();
    }

    // The keyring becomes one the test holds, behind a new engine manager; the verifications
    // over the old one are dropped.
    void holdKeyring() {
        cloudVerification.reset();
        auxVerification.reset();
        held = std::make_shared<HeldSecretStore>();
        secrets = held;
        makeManager();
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
    // Presses `button` and returns once the held keyring holds one call more than before.
    void pressUntilHeld(QAbstractButton* button) {
        const int before = held->held();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return held->held() == before + 1; }, servicesWait));
    }
    // Clicks the list switch of `id`, as the user does, and returns once the keyring answered
    // the check of a switch-on.
    void clickSwitch(const std::string& id) {
        pressSwitch(id);
        ASSERT_TRUE(
            pumpUntil([&] { return !presenter->enablement().isChecking(id); }, servicesWait))
            << id;
    }
    // The click alone.
    void pressSwitch(const std::string& id) {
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
    std::shared_ptr<HeldSecretStore> held;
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
