#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace quillora::app {

// Every auxiliary window (settings, history, model market, compare, reader, vocabulary) calls
// this each time it presents its window: on re-showing an existing window before activating
// it, and on creating one before centring it. While the main window is pinned on top, the
// auxiliary window must stay on top too, or it would open behind the main window.
void prepareAuxiliaryWindowForPresentation(QWidget* window);

// Moves the window to the middle of the primary screen's free area.
void centreOnScreen(QWidget* window);

// Shows a kept auxiliary window: prepareAuxiliaryWindowForPresentation(), then, the first
// time only, centres it on the primary screen (later it reopens where the user left it), and
// shows, raises and activates it.
void presentAuxiliaryWindow(QWidget* window, bool firstShow);

// Whether a window must be kept above others: the pinned main window and, while it is
// pinned, every auxiliary window. Changes the flag without hiding a visible window (Qt hides
// a widget whose window flags are replaced) and does nothing when the flag already matches.
void setKeptOnTop(QWidget* window, bool onTop);

// The create-once presentation of an auxiliary window kept in `slot`: the first time it makes
// the window with `makeWindow` (which sets its title, flags and size) and keeps it; then, every
// time, presentAuxiliaryWindow() (the level rule, centring on the first show only, show, raise,
// activate). A kept window keeps its position, size and content; closing it (Escape too) only
// hides it.
// Returns the window.
QWidget& presentSingletonWindow(std::unique_ptr<QWidget>& slot,
                                const std::function<std::unique_ptr<QWidget>()>& makeWindow);

} // namespace quillora::app
