#pragma once

#include "app/App/AppContainer.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/UI/Settings/SettingsRootView.hpp"
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "core/Base/Paths.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillora::test {

// Sets an environment variable for the length of a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The program's container over a private defaults file, keyring and config folder (where the
// autostart file goes), with the interface thread reached through Qt's loop. Every window it
// opened is gone after the test, privacy mode off.
class ContainerTest : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        std::filesystem::remove_all(Paths::applicationSupportDir());
        PrivacyGuard::shared().setPrivacyMode(false);
        dispatcher = std::make_unique<ScopedMainThread>(
            std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    }
    void TearDown() override {
        app::AppContainer::setShared(nullptr);
        container.reset();
        dispatcher.reset();
        PrivacyGuard::shared().setPrivacyMode(false);
        PrivacyGuard::shared().resetBlockedCount();
        QApplication::setPalette(QPalette());
    }

    app::AppContainer& makeContainer(std::string probeURL = PrivacySelfTest::defaultProbeURL) {
        app::AppContainer::Dependencies d;
        d.defaults = &defaults;
        d.privacyProbeURL = std::move(probeURL);
        d.secrets = std::make_shared<InMemorySecretStore>();
        container = std::make_unique<app::AppContainer>(d);
        app::AppContainer::setShared(container.get());
        container->bootstrap();
        return *container;
    }

    // The settings window opened, then `page` chosen in its sidebar; its pane.
    template <class Pane> Pane* openPane(app::SettingsPage page) {
        container->windows().openSettings();
        app::SettingsRootView* root = container->settingsWindow().rootView();
        if (!root) return nullptr;
        root->selectPage(page);
        return qobject_cast<Pane*>(root->pane());
    }

    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    UserDefaults defaults{dir / "defaults.json"};
    std::unique_ptr<ScopedMainThread> dispatcher;
    std::unique_ptr<app::AppContainer> container;
};

// Saves a capture of `widget` as build/screenshots/<name>.png.
inline void capture(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(screenshotFile(name + QStringLiteral(".png"))))
        << name.toStdString();
}

} // namespace quillora::test
