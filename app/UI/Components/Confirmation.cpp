/*
 * Builds a window-modal warning box with a confirm and a cancel button, and opens it without
 * waiting for the answer, which arrives later through buttonClicked.
 */
#include "app/UI/Components/Confirmation.hpp"

#include "app/UI/Components/MessageIcon.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace quillora::app {

QMessageBox* askToConfirm(QWidget* parent, const Confirmation& confirmation, QObject* context,
                          std::function<void()> onConfirm) {
    auto* box = new QMessageBox(QMessageBox::Warning, confirmation.title, confirmation.text,
                                QMessageBox::NoButton, parent);
    box->setObjectName(confirmation.objectName);
    box->setTextFormat(Qt::PlainText); // the question may name what it is about
    showSymbol(*box, icons::Symbol::warning);
    // The box outlives this function and frees itself on closing, so the returned pointer must not
    // be kept past that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirm = box->addButton(confirmation.confirmLabel, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The signal comes for either button, hence the comparison. Tying the connection to `context`
    // drops it when that object dies. `onConfirm` must hold a function, as calling an empty one
    // throws.
    QObject::connect(box, &QMessageBox::buttonClicked, context,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton* pressed) {
                         if (pressed == confirm) onConfirm();
                     });
    box->open();
    return box;
}

} // namespace quillora::app
