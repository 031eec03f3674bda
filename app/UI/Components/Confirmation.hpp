#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QObject;
class QWidget;

namespace quillora::app {

// What a destructive command asks before it runs: a sentence, the command's own button and
// "取消" (the default, so Return or Escape keep everything).
struct Confirmation {
    QString objectName; // names the box for tests and accessibility
    QString title;
    QString text;
    QString confirmLabel;
};

// Opens the question over `parent`'s window without blocking, and runs `onConfirm` only when
// the user presses the confirm button, while `context` still lives. The box deletes itself
// when it closes. Returns it (for tests).
QMessageBox* askToConfirm(QWidget* parent, const Confirmation& confirmation, QObject* context,
                          std::function<void()> onConfirm);

} // namespace quillora::app
