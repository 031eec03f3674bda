#pragma once

#include "core/Privacy/PrivacySelfTest.hpp"

#include <QObject>

#include <cstdint>
#include <memory>

namespace quillora::app {

class PrivacySettingsView;
class SettingsStore;

// Keeps the privacy pane current and acts on it: the switches go to the settings store; the
// self-test button follows the process's privacy guard itself (the switch the network session
// obeys), whoever turned privacy mode on or off; the self-test runs through the shared
// session and shows the guard's count when it ends. Lives as a child of the view; the store
// is borrowed. Interface thread only.
class PrivacySettingsPresenter final : public QObject {
    Q_OBJECT
public:
    PrivacySettingsPresenter(PrivacySettingsView& view, SettingsStore& store,
                             PrivacySelfTest selfTest);

    // What "验证断网" does; false when nothing was sent (privacy mode is off in the guard).
    bool runSelfTest();

signals:
    // A self-test ended with this count of refused requests.
    void selfTestFinished(std::int64_t blocked);

private:
    void refresh();
    void showPrivacyMode(bool on);
    void showSelfTestAvailability();

    PrivacySettingsView& view_;
    SettingsStore& store_;
    PrivacySelfTest selfTest_;
    bool testing_ = false;
    // A self-test's result arriving after the pane was left is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
