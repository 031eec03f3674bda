#include "app/App/TrayNotices.hpp"

#include "core/Logging/Log.hpp"

#include <QSystemTrayIcon>

namespace quillora::app {

void TrayNotices::show(const std::string& message) {
    if (icon_ && icon_->isVisible())
        icon_->showMessage(QString::fromUtf8("翎澜"), QString::fromStdString(message),
                           QSystemTrayIcon::Information, 4000);
}

void TrayNotices::announceUnavailable(const std::string& feature) {
    Log::ui().notice("尚未提供：%{public}s", feature);
    show("「" + feature + "」还不在这个版本里。");
}

} // namespace quillora::app
