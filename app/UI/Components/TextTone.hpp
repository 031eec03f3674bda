#pragma once

#include <QColor>
#include <QPalette>

#include <optional>
#include <vector>

class QWidget;

// The colours of text that is not the body text: secondary labels ("原文 · 英语", the engine
// badge), tertiary headings, error and fallback messages, accent hints, and states that went
// well (a refused probe, a granted permission). Each is the
// colour the design asks for, moved towards black or white just far enough to reach the
// WCAG AA contrast of 4.5:1 on every surface such text sits on, computed from the palette in
// use, so light, dark and the desktop's own palette all stay readable.
namespace quillora::app::tone {

inline constexpr double minimumContrast = 4.5;
// What a text colour worked out here aims for: a little above the minimum, so that a surface a
// shade off the palette's (a card's tint, a badge's capsule) still reads.
inline constexpr double aimedContrast = minimumContrast + 0.2;
// What the edge of a field (and any boundary the user must find) needs against the surface
// around it: WCAG's 3:1 for the parts of a control.
inline constexpr double minimumEdgeContrast = 3.0;

enum class Tone { secondary, tertiary, error, accent, success };

// The WCAG 2 contrast ratio (1..21) of `foreground`, laid over `background` when it is
// translucent, against the opaque `background`.
double contrastRatio(const QColor& foreground, const QColor& background);

// `wanted` (made opaque over the first background) when it reaches `minimum` on every one of
// `backgrounds`; otherwise the first colour on the way from it to black (light backgrounds) or
// white (dark ones) that does.
QColor readable(const QColor& wanted, const std::vector<QColor>& backgrounds,
                double minimum = aimedContrast);

// The surfaces our text sits on: the text background (QPalette::Base) of the result card and
// the main window, the grey tint of the main window's slot cards over it, and the window
// colour (the result card's scrolling body).
std::vector<QColor> textSurfaces(const QPalette& palette);
// The same surfaces with the translucent `tint` laid over each: what the text of a tinted
// capsule (a badge) sits on.
std::vector<QColor> tintedSurfaces(const QPalette& palette, const QColor& tint);

// The opaque colour of `tone` for text on textSurfaces(palette).
QColor colour(Tone tone, const QPalette& palette);
// The colour of an edge the user must find (a field's frame, the border of a segmented
// control or of a card that floats over other windows): the style's own outline, the window
// colour darkened, moved just far enough to stand out at 3:1 from every one of
// textSurfaces(palette).
QColor edge(const QPalette& palette);

// Gives `widget`'s text roles (window text, text, button text) the colour of `tone`, from the
// palette of its nearest ancestor without a tone (the application palette when there is none),
// and keeps them right when that palette changes.
void apply(QWidget* widget, Tone tone);
// The same for a colour of the widget's own (a green heading): `wanted`, moved just far
// enough to read on the palette in use, again at every palette change. A valid `tint` is a
// translucent fill behind the text (a badge's capsule): the text is measured on it, laid over
// each surface of the palette in use.
void applyHue(QWidget* widget, const QColor& wanted, const QColor& tint = {});
// The tone given to `widget`, if any.
std::optional<Tone> toneOf(const QWidget* widget);

} // namespace quillora::app::tone
