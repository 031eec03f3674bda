#pragma once

class QWidget;

namespace quillora::app {

// Shows `palette` (the AI-action palette, or any content) as a popup of the window that
// holds `anchor`: above the anchor and centred on it, kept on the anchor's screen, below the
// anchor when there is no room above. When the palette changes size (its editor page is
// larger) the popup keeps to the anchor. Escape or a click outside closes it, and closing
// deletes it. The search field, when the palette has one, takes the keyboard. Returns the
// popup (the palette itself). Interface thread only.
QWidget* presentActionPalette(QWidget* palette, QWidget* anchor);

// Closes the popup that presentActionPalette() opened for `anchor`'s window, if one is open.
void closeActionPalette(QWidget* anchor);

} // namespace quillora::app
