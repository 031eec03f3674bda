#pragma once

class QWidget;

namespace quillora::app {

// Every auxiliary window (settings, history, model market, compare, reader, vocabulary) calls
// this each time it presents its window: on re-showing an existing window before activating
// it, and on creating one before centring it. While the main window is pinned on top, the
// auxiliary window must stay on top too, or it would open behind the main window.
void prepareAuxiliaryWindowForPresentation(QWidget* window);

// Shows a kept auxiliary window: prepareAuxiliaryWindowForPresentation(), then, the first
// time only, centres it on the primary screen (later it reopens where the user left it), and
// shows, raises and activates it.
void presentAuxiliaryWindow(QWidget* window, bool firstShow);

// Whether a window must be kept above others: the pinned main window and, while it is
// pinned, every auxiliary window. Changes the flag without hiding a visible window (Qt hides
// a widget whose window flags are replaced) and does nothing when the flag already matches.
void setKeptOnTop(QWidget* window, bool onTop);

} // namespace quillora::app
