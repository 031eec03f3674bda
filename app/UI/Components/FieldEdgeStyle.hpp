#pragma once

#include <QProxyStyle>

namespace quillora::app {

// The program's style: Fusion, with the edges of the fields the user types into or picks
// from (line edits, combo boxes, spin boxes, editable text boxes) in tone::edge() of their
// palette, so that they stand out at 3:1 from the surface around them in both themes; the
// same for the boxes of check boxes and the circles of radio buttons. Fusion draws these
// edges in the window colour darkened, which on a dark window, or on a light one beside a
// white field, cannot be told from the surface. Interface thread only.
class FieldEdgeStyle final : public QProxyStyle {
public:
    // Over `base` (taken); over Fusion when none is given.
    explicit FieldEdgeStyle(QStyle* base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

private:
    // Set while a field is drawn with its edge palette: what the base style draws of it in
    // turn (a combo box's line-edit frame) already has that palette.
    mutable bool drawingField_ = false;
};

} // namespace quillora::app
