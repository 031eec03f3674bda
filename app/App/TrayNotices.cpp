/*
 * Shows a message as a tray bubble when possible, otherwise as a notice at the pointer.
 */
#include "app/App/TrayNotices.hpp"

#include "app/UI/Components/ScreenNotice.hpp"

#include <QCursor>

#include <QSystemTrayIcon>

namespace quillora::app {

void TrayNotices::show(const std::string& message) {
    const QString text = QString::fromStdString(message);
    // icon_ becomes null by itself when the icon is destroyed.
    if (icon_ && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_->showMessage(QString::fromUtf8("翎澜"), text, QSystemTrayIcon::Information, 4000);
        return;
    }
    ScreenNotice::show(text, QCursor::pos());
}

} // namespace quillora::app
