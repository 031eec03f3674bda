#include "app/UI/WindowPresentation/EscapeKey.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <optional>

namespace quillora::app::escape {

namespace {

// Keeps the Escape shortcuts of every window still while a popup is open. A shortcut would
// take the key before the popup sees it (a window's shortcut matches while the popup belongs
// to one of its children); taking the key's shortcut override, as a control that wants
// Escape for itself does, makes it a plain key press for the popup instead. Notes the server
// time of the last Escape press that reached a popup.
class PopupsFirst final : public QObject {
public:
    // One per application object (tests make several in turn); it goes with the application.
    static PopupsFirst* ensure() {
        static QPointer<PopupsFirst> filter;
        if (!filter && qApp) {
            filter = new PopupsFirst(qApp);
            qApp->installEventFilter(filter);
        }
        return filter;
    }

    std::optional<unsigned long> lastPopupEscape;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && popupIsOpen()) {
            if (type == QEvent::KeyPress) {
                lastPopupEscape = static_cast<QKeyEvent*>(event)->timestamp();
                return QObject::eventFilter(watched, event);
            }
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
};

} // namespace

bool popupIsOpen() {
    return QApplication::activePopupWidget() != nullptr;
}

void notePopupKeys() {
    PopupsFirst::ensure();
}

bool wentToPopup(unsigned long serverTime) {
    if (popupIsOpen()) return true;
    const PopupsFirst* filter = PopupsFirst::ensure();
    return filter && filter->lastPopupEscape == serverTime;
}

QShortcut* closeShortcut(QWidget* owner, Qt::ShortcutContext context, std::function<void()> close) {
    PopupsFirst::ensure();
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), owner);
    shortcut->setContext(context);
    QObject::connect(shortcut, &QShortcut::activated, owner, [close = std::move(close)] {
        // Should a popup have opened without the override reaching us, it still goes first.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        close();
    });
    return shortcut;
}

} // namespace quillora::app::escape
