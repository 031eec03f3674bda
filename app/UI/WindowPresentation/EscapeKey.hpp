#pragma once

#include <Qt>

#include <functional>

class QEvent;
class QObject;
class QShortcut;
class QWidget;

// Escape closes what is open on top first: the list of a combo box, a menu, a completer's
// list, or a capture that holds the keyboard (the region selection, a shortcut recorder that
// is recording), which Escape ends. Only with none of them open does it reach a window that
// Escape closes (the settings, history, vocabulary, compare, model market and reader windows,
// the main window, the result panel, the picture translation). Every such window closes
// through closeShortcut() or asks isClaimed() before it closes. Interface thread only.
namespace quillora::app::escape {

// Whether a popup of the program is open: the next Escape is its own.
bool popupIsOpen();

// `capture` holds the keyboard from now on, until endCapture(capture) or until it is deleted:
// the next Escape is its own and closes nothing else.
void beginCapture(QObject* capture);
void endCapture(QObject* capture);
bool captureIsOpen();

// Whether the next Escape belongs to a popup or a capture rather than to a window that closes
// on Escape. The one question every such window asks.
bool isClaimed();

// For an application-wide event filter of a window that Escape closes from any window of the
// program: whether `event`, delivered to `watched`, is an Escape press or its shortcut override
// on a widget, with no popup or capture to take it. The filter then consumes it, accepting the
// override (which keeps Escape from every shortcut of the focused window) and closing on the
// press.
bool isUnclaimedEscape(const QObject* watched, const QEvent* event);

// Starts noting, once per application, which Escape presses reach an open popup or capture
// (for wasClaimed()); closeShortcut() does this itself.
void noteClaimedKeys();
// Whether the Escape pressed at `serverTime` (X server milliseconds, as the display's raw
// input reports it) is a popup's or a capture's: one is open now, or that press has already
// reached one and closed it. For Escape heard on the display, which may be read before or
// after the key.
bool wasClaimed(unsigned long serverTime);

// An Escape shortcut on `owner`, in `context`, that calls `close`. While a popup is open it
// does not fire: the key goes to the popup, which closes alone.
QShortcut* closeShortcut(QWidget* owner, Qt::ShortcutContext context, std::function<void()> close);

} // namespace quillora::app::escape
