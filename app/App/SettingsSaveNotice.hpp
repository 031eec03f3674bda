#pragma once

#include "core/Config/UserDefaults.hpp"

#include <QObject>

#include <functional>
#include <string>

namespace quillora::app {

// Tells the user, beside the log, that the settings could not be saved (a full disk, a file
// that cannot be written): once per run of failed saves, since the store reports only the
// first failure after a save that landed. The store reports on the thread that saved; the
// notice is shown on the interface thread. Borrows the store for its own lifetime.
class SettingsSaveNotice final : public QObject {
    Q_OBJECT
public:
    using Notify = std::function<void(const std::string& message)>;
    SettingsSaveNotice(UserDefaults& defaults, Notify notify, QObject* parent = nullptr);
    // Takes the handler away again: no report reaches this object afterwards.
    ~SettingsSaveNotice() override;

    // What the user reads for `failure`.
    static std::string wording(const UserDefaults::SaveFailure& failure);

private:
    UserDefaults& defaults_;
    Notify notify_;
};

} // namespace quillora::app
