/*
 * Turns a palette widget into a popup that belongs to the anchor's window. presentActionPalette()
 * closes an earlier popup, reparents and sizes the new one, then gives it to an Anchoring object
 * that places it at once and again after each resize. closeActionPalette() finds the popup by its
 * object name, so no pointer to it is kept here.
 */
#include "app/UI/Actions/ActionPalettePopup.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace quillora::app {

namespace {

constexpr const char* popupName = "actionPalette";

// Keeps the popup at its anchor whenever it is resized.
class Anchoring final : public QObject {
public:
    Anchoring(QWidget* popup, QWidget* anchor) : QObject(popup), popup_(popup), anchor_(anchor) {
        popup->installEventFilter(this);
    }

    void place() {
        if (!popup_ || !anchor_) return;
        const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
        const QSize size = popup_->size();
        QScreen* screen = QGuiApplication::screenAt(button.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
        int x = button.center().x() - size.width() / 2;
        int y = button.top() - size.height() - 2;
        if (y < room.top()) y = button.bottom() + 2;
        // right() is the last column inside the screen, hence the + 1: with columns 0 to 1919, a
        // popup 400 wide starts at 1520 at most. The inner max keeps the upper bound from dropping
        // below the lower one, which std::clamp forbids; an oversized popup starts at the left
        // edge.
        x = std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width() + 1));
        y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height() + 1));
        popup_->move(x, y);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == popup_ && event->type() == QEvent::Resize) place();
        return false;
    }

private:
    // The anchor can be deleted while the popup lives on; its QPointer is null then and place()
    // does nothing.
    QPointer<QWidget> popup_;
    QPointer<QWidget> anchor_;
};

} // namespace

QWidget* presentActionPalette(QWidget* palette, QWidget* anchor) {
    if (!palette || !anchor) return palette;
    closeActionPalette(anchor);
    palette->setParent(anchor->window(), Qt::Popup);
    palette->setObjectName(popupName);
    palette->setAttribute(Qt::WA_DeleteOnClose);
    // Sized before place(), which computes the position from the current size.
    palette->adjustSize();
    auto* anchoring = new Anchoring(palette, anchor);
    anchoring->place();
    palette->show();
    if (auto* search = palette->findChild<QLineEdit*>()) search->setFocus(Qt::PopupFocusReason);
    return palette;
}

void closeActionPalette(QWidget* anchor) {
    if (!anchor) return;
    // The search covers all descendants, so isWindow() passes over an embedded widget that merely
    // has the same name.
    for (QWidget* popup : anchor->window()->findChildren<QWidget*>(popupName))
        if (popup->isWindow()) popup->close();
}

} // namespace quillora::app
