/*
 * Hands a web address to the desktop's browser and, when that is refused, shows the address in a
 * message box. open() builds the help address and passes it to openAddress(), so both share one
 * fallback.
 */
#include "app/App/HelpPage.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"

#include "core/Config/SupportLinks.hpp"
#include "core/Logging/Log.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace quillora::app {

void HelpPage::open(const std::optional<std::string>& anchor) {
    const QString version = QCoreApplication::applicationVersion();
    std::optional<std::string> appVersion;
    // Qt reports an unset application version as an empty string; it is passed on as absent.
    if (!version.isEmpty()) appVersion = version.toStdString();
    openAddress(SupportLinks::helpURL(appVersion, anchor));
}

void HelpPage::openAddress(const std::string& address) {
    // StrictMode turns a malformed address into an invalid URL, which openUrl() refuses, so it
    // ends in the box as well.
    if (QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode))) return;
    Log::ui().error("无法打开浏览器：%{public}s", address);
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8("无法打开帮助"),
                                QString::fromUtf8("没有找到可用的浏览器。请手动访问这个页面："));
    box->setIconPixmap(
        icons::tinted(icons::Symbol::warning, tone::colour(tone::Tone::error, box->palette()))
            .pixmap(40, 40));
    box->setInformativeText(QString::fromStdString(address));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setObjectName(QStringLiteral("helpUnavailable"));
    // Beside the other windows, not over them: the address is there to be copied at leisure.
    box->setWindowModality(Qt::NonModal);
    // The box has no parent and show() returns at once, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace quillora::app
