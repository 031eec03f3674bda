#pragma once

#include "core/Config/UserDefaults.hpp"

#include <QObject>

#include <memory>
#include <string>

namespace quillora::app {

// Tells the interface thread that a key of the user defaults was written, by anyone:
// the tray's mode commands, a hot key, the consent dialog's "不再提醒", another window. A
// write on the interface thread is reported at once, inside the write; one on another thread
// is posted to the interface thread and dropped if the observer is gone by then. The defaults
// are borrowed and must outlive the observer. Interface thread only.
class SettingsObserver final : public QObject {
    Q_OBJECT
public:
    explicit SettingsObserver(UserDefaults& defaults, QObject* parent = nullptr);

signals:
    void changed(const std::string& key);

private:
    UserDefaults::Observation observation_;
    // Posted reports check it, so none reaches the observer after it is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
