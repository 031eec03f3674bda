#pragma once

#include <QMargins>
#include <QWidget>

namespace quillora::app {

// A rounded surface behind a control. Where a compositing manager runs, the surface is a
// translucent capsule that lets the desktop show through a translucent window; without one,
// translucency would only show black, so the surface is drawn opaque, or, for a surface that
// is only glass, not at all.
class GlassSurface final : public QWidget {
    Q_OBJECT
public:
    enum class Shape { capsule, roundedRect };
    // What the surface is without a compositor: an opaque fill, or its content alone (no
    // inset, no background).
    enum class WithoutCompositor { opaque, bare };

    // Takes `content` as its only child, inset by `inset` while the surface is drawn.
    // `cornerRadius` applies to the rounded rectangle; a capsule's radius is half its height.
    GlassSurface(QWidget* content, Shape shape, double cornerRadius, QMargins inset,
                 QWidget* parent = nullptr,
                 WithoutCompositor withoutCompositor = WithoutCompositor::opaque);

    Shape shape() const { return shape_; }
    double cornerRadius() const { return cornerRadius_; }
    // The radius actually drawn at the current size.
    double paintedRadius() const;
    bool isTranslucent() const { return translucent_; }
    // Whether a surface is drawn behind the content now.
    bool drawsSurface() const {
        return translucent_ || withoutCompositor_ == WithoutCompositor::opaque;
    }
    QWidget* content() const { return content_; }

    // Whether a compositing manager owns the _NET_WM_CM_S<screen> selection of the default
    // screen of the application's X connection; false without an X connection.
    static bool compositorActive();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyInset();

    QWidget* content_;
    Shape shape_;
    double cornerRadius_;
    QMargins inset_;
    WithoutCompositor withoutCompositor_;
    bool translucent_;
};

// The strip behind a group of header buttons: the buttons padded 10 points left and right
// and 5 points top and bottom on a glass capsule where a compositor runs; without one the
// buttons alone, with no inset and no background.
GlassSurface* glassToolbarStrip(QWidget* content, QWidget* parent = nullptr);

// The background of a language chip whose content is already padded: a capsule where the
// compositor runs, else a rounded rectangle of `fallbackCornerRadius`. Adds no inset.
GlassSurface* glassChipBackground(QWidget* content, double fallbackCornerRadius,
                                  QWidget* parent = nullptr);

} // namespace quillora::app
