#pragma once

#include <Qt>

#include <functional>

class QShortcut;
class QWidget;

// Escape closes what is open on top first: the list of a combo box, a menu, a completer's
// list. Only with none of them open does it reach a window that Escape closes (the settings,
// history, vocabulary, compare, model market and reader windows, the main window, the result
// panel, the picture translation). Every such window closes through closeShortcut() or asks
// popupIsOpen() before it closes. Interface thread only.
namespace quillora::app::escape {

// Whether a popup of the program is open: the next Escape is its own.
bool popupIsOpen();

// Starts noting, once per application, which Escape presses reach an open popup (for
// wentToPopup()); closeShortcut() does this itself.
void notePopupKeys();
// Whether the Escape pressed at `serverTime` (X server milliseconds, as the display's raw
// input reports it) is a popup's: one is open now, or that press has already reached one and
// closed it. For Escape heard on the display, which may be read before or after the key.
bool wentToPopup(unsigned long serverTime);

// An Escape shortcut on `owner`, in `context`, that calls `close`. While a popup is open it
// does not fire: the key goes to the popup, which closes alone.
QShortcut* closeShortcut(QWidget* owner, Qt::ShortcutContext context, std::function<void()> close);

} // namespace quillora::app::escape
