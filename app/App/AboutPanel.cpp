#include "app/App/AboutPanel.hpp"

#include "app/UI/Components/Icons.hpp"
#include "core/Base/Resources.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

namespace quillora::app {
namespace {

// The full licence files shipped with the word lists; a missing one is named, never skipped
// silently.
QString licenceTexts() {
    QString texts;
    for (const char* name :
         {"Dictionaries/CC-CEDICT-LICENSE.txt", "Dictionaries/CMUdict-LICENSE.txt"}) {
        QString body;
        if (auto path = Resources::path(name)) {
            QFile file(QString::fromStdString(path->string()));
            if (file.open(QIODevice::ReadOnly)) body = QString::fromUtf8(file.readAll());
        }
        if (body.isEmpty()) body = QString::fromUtf8("（未找到许可文件 %1）").arg(name);
        if (!texts.isEmpty()) texts += "\n\n";
        texts += body;
    }
    return texts;
}

} // namespace

std::string AboutPanel::creditsText() {
    return "离线词典数据：\n"
           "· CC-CEDICT，MDBG 发布，依 Creative Commons 署名-相同方式共享 4.0 国际许可协议"
           "（CC BY-SA 4.0，https://creativecommons.org/licenses/by-sa/4.0/）使用；"
           "CEDICT © 1997, 1998 Paul Andrew Denisowski。\n"
           "· CMU Pronouncing Dictionary，Copyright © 1993-2015 Carnegie Mellon University. "
           "All rights reserved. 依其 BSD 式许可再分发，完整条款与免责声明见详细信息。";
}

void AboutPanel::show() {
    if (!box_) {
        const QString version = QCoreApplication::applicationVersion().isEmpty()
                                    ? QStringLiteral(QUILLORA_VERSION)
                                    : QCoreApplication::applicationVersion();
        auto* box =
            new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8("关于 翎澜"),
                            QString::fromUtf8("<b>翎澜</b> Quillora<br>版本 %1").arg(version));
        box->setInformativeText(
            QString::fromUtf8("常驻托盘的划词、截图与文档翻译工具。\n"
                              "云端服务、本地大模型与离线词典，一处调用。\n\n") +
            QString::fromStdString(creditsText()));
        box->setDetailedText(licenceTexts());
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(QString::fromUtf8("好"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("aboutPanel"));
        // A message box is modal unless told otherwise; the about box is a window beside the
        // others, and while it is open the tray menu and every other window keep working.
        box->setWindowModality(Qt::NonModal);
        // The program's icon beside its name, as about boxes show it.
        box->setIconPixmap(icons::application().pixmap(QSize(64, 64), box->devicePixelRatioF()));
        box_ = box;
    }
    box_->show();
    box_->raise();
    box_->activateWindow();
}

} // namespace quillora::app
