#pragma once

#include <QPointer>
#include <QStringList>
#include <QToolButton>

class QFrame;

namespace quillora::app {

// A small question-mark button beside a setting. A click opens a popover 340 pixels wide with
// a title and one bullet line per text, above the button (below it when there is no room);
// a click anywhere outside closes it, a second click on the button too. Interface thread
// only.
class SettingHelpButton final : public QToolButton {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 340;

    SettingHelpButton(const QString& title, const QStringList& lines, QWidget* parent = nullptr);

    bool isShowing() const;
    // The open popover, else null.
    QFrame* popover() const;
    void setShowing(bool showing);

private:
    QFrame* makePopover();

    QString title_;
    QStringList lines_;
    QPointer<QFrame> popover_;
};

} // namespace quillora::app
