/*
 * Builds a message box and a save dialog that open without blocking and answer later through a
 * callback. Both have no parent and delete themselves when closed, so a pointer to one must not be
 * kept past that. The callbacks hang on a context object: once it is destroyed, Qt drops the
 * connection and they no longer run. An alert is first looked for among the windows already open,
 * so the function may hand back an older box instead of a new one.
 */
#include "app/UI/ImageTranslation/ImageTranslationDialogs.hpp"

#include "app/UI/Components/MessageIcon.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quillora::app {

QMessageBox* showImageTranslationAlert(const ImageTranslationAlert& alert, QObject* context,
                                       std::function<void()> action) {
    // The same alert still open says it already: repeated requests (a command sent many times)
    // bring it forward instead of stacking boxes.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<QMessageBox*>(widget);
        // Title and action take no part in the match: a request that differs only in those gets
        // the open box, which keeps the action it was first given.
        if (open && open->isVisible() && open->objectName() == alert.objectName &&
            open->informativeText() == alert.text) {
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("翎澜"), alert.title,
                                QMessageBox::NoButton);
    box->setObjectName(alert.objectName);
    box->setInformativeText(alert.text);
    // The message may quote what a service answered: plain text, the detail line included.
    box->setTextFormat(Qt::PlainText);
    // setInformativeText() creates this label, so the lookup has to follow it. The name is Qt's
    // internal one, hence the check for null.
    if (auto* detail = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        detail->setTextFormat(Qt::PlainText);
    showSymbol(*box,
               alert.actionLabel.isEmpty() ? icons::Symbol::warning : icons::Symbol::modelMarket);
    // Room for a sentence per line instead of a word.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 340px; }"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* act = nullptr;
    if (!alert.actionLabel.isEmpty()) {
        act = box->addButton(alert.actionLabel, QMessageBox::AcceptRole);
        act->setObjectName(QStringLiteral("action"));
        QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        box->setDefaultButton(act);
        box->setEscapeButton(cancel);
    } else {
        QPushButton* ok = box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("ok"));
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, context,
                     [act, action = std::move(action)](QAbstractButton* pressed) {
                         // In the box with one button `act` is null, so "好" just closes it; "取消"
                         // fails the comparison in the same way.
                         if (act && pressed == act && action) action();
                     });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

void chooseImageSaveFile(const QString& suggestedName, QObject* context,
                         std::function<void(std::optional<std::filesystem::path>)> chosen) {
    auto* dialog =
        new QFileDialog(nullptr, QStringLiteral("保存原图翻译"),
                        QDir::home().filePath(suggestedName), QStringLiteral("PNG 图片 (*.png)"));
    dialog->setObjectName(QStringLiteral("imageTranslationSave"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no suffix: "page" becomes "page.png".
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, context, [chosen](const QString& path) {
        chosen(std::filesystem::path(path.toStdString()));
    });
    dialog->open();
}

} // namespace quillora::app
