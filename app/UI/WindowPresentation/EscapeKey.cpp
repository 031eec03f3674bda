#include "app/UI/WindowPresentation/EscapeKey.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

namespace quillora::app::escape {

namespace {

// Keeps the Escape shortcuts of every window still while a popup or a capture is open. A
// shortcut would take the key before the popup sees it (a window's shortcut matches while the
// popup belongs to one of its children); taking the key's shortcut override, as a control that
// wants Escape for itself does, makes it a plain key press for the popup instead. Notes the
// server time of the last Escape press that reached a popup or a capture.
class ClaimsFirst final : public QObject {
public:
    // One per application object (tests make several in turn); it goes with the application.
    static ClaimsFirst* ensure() {
        static QPointer<ClaimsFirst> filter;
        if (!filter && qApp) {
            filter = new ClaimsFirst(qApp);
            qApp->installEventFilter(filter);
        }
        return filter;
    }

    std::optional<unsigned long> lastClaimedEscape;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isClaimed()) {
            if (type == QEvent::KeyPress) {
                lastClaimedEscape = static_cast<QKeyEvent*>(event)->timestamp();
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

// The captures holding the keyboard; one that is deleted drops out by itself.
std::vector<QPointer<QObject>>& captures() {
    static std::vector<QPointer<QObject>> open;
    return open;
}

} // namespace

bool popupIsOpen() {
    return QApplication::activePopupWidget() != nullptr;
}

void beginCapture(QObject* capture) {
    auto& open = captures();
    const auto held = [capture](const QPointer<QObject>& c) { return c == capture; };
    if (capture && std::none_of(open.begin(), open.end(), held)) open.emplace_back(capture);
    ClaimsFirst::ensure();
}

void endCapture(QObject* capture) {
    auto& open = captures();
    open.erase(std::remove_if(open.begin(), open.end(),
                              [capture](const QPointer<QObject>& c) { return !c || c == capture; }),
               open.end());
}

bool captureIsOpen() {
    auto& open = captures();
    open.erase(
        std::remove_if(open.begin(), open.end(), [](const QPointer<QObject>& c) { return !c; }),
        open.end());
    return !open.empty();
}

bool isClaimed() {
    return popupIsOpen() || captureIsOpen();
}

bool isUnclaimedEscape(const QObject* watched, const QEvent* event) {
    const auto type = event->type();
    return (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
           watched->isWidgetType() &&
           static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape && !isClaimed();
}

void noteClaimedKeys() {
    ClaimsFirst::ensure();
}

bool wasClaimed(unsigned long serverTime) {
    if (isClaimed()) return true;
    const ClaimsFirst* filter = ClaimsFirst::ensure();
    return filter && filter->lastClaimedEscape == serverTime;
}

QShortcut* closeShortcut(QWidget* owner, Qt::ShortcutContext context, std::function<void()> close) {
    ClaimsFirst::ensure();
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
