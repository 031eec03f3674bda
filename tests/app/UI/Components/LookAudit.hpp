#pragma once

#include "app/UI/Components/TextTone.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTextEdit>
#include <QTextItem>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Checks of what a new user sees on a window: the icons of its buttons and the contrast of its
// texts. Each returns the problems found, in words, so that a failing test says what is wrong.
namespace quillora::test {

// The icon drawn at `size`, in a format fit for comparing.
inline QImage iconImage(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(size, size), 1.0, mode)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whether `icon` draws, at `size`, like one of the style's standard pixmaps.
inline bool looksLikeAStandardPixmap(const QIcon& icon, int size) {
    QStyle* style = QApplication::style();
    const QImage drawn = iconImage(icon, size);
    for (int sp = QStyle::SP_TitleBarMenuButton; sp <= int(QStyle::SP_TabCloseButton); ++sp) {
        const QIcon standard = style->standardIcon(static_cast<QStyle::StandardPixmap>(sp));
        if (standard.isNull()) continue;
        if (standard.cacheKey() == icon.cacheKey() || iconImage(standard, size) == drawn)
            return true;
    }
    return false;
}

// What is wrong with an icon a user should recognise: missing, not ours nor the theme's
// (standard icons carry no name), or a style's standard pixmap.
inline std::vector<std::string> iconProblems(const QIcon& icon, const std::string& what,
                                             int size = 16) {
    if (icon.isNull()) return {what + ": no icon"};
    std::vector<std::string> problems;
    if (icon.name().isEmpty()) problems.push_back(what + ": an icon from neither theme nor bundle");
    if (looksLikeAStandardPixmap(icon, size)) problems.push_back(what + ": a standard pixmap");
    const QImage drawn = iconImage(icon, size);
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qAlpha(drawn.pixel(x, y)) > 0;
    if (!inked) problems.push_back(what + ": the icon draws nothing");
    return problems;
}

inline std::string describe(const QToolButton* button) {
    std::string name = button->objectName().toStdString();
    if (name.empty()) name = button->toolTip().toStdString();
    if (name.empty()) name = button->text().toStdString();
    if (name.empty())
        name = button->parentWidget() ? button->parentWidget()->metaObject()->className() : "";
    return std::string(button->metaObject()->className()) + " «" + name + "»";
}

// Every tool button under `root` that the user can see: a button showing only an icon needs a
// proper one, a button with text must not be a letter standing in for an icon, and every
// button has a tooltip.
inline std::vector<std::string> buttonProblems(const QWidget& root) {
    std::vector<std::string> problems;
    for (const QToolButton* button : root.findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(&root)) continue;
        const std::string what = describe(button);
        if (button->toolTip().trimmed().isEmpty()) problems.push_back(what + ": no tooltip");
        const QString text = button->text().trimmed();
        // A button without an icon shows its text whatever its style.
        const bool showsText =
            !text.isEmpty() &&
            (button->toolButtonStyle() != Qt::ToolButtonIconOnly || button->icon().isNull());
        if (showsText) {
            QString label = text;
            label.remove(QStringLiteral("▾")).remove(QLatin1Char(' '));
            if (label.size() <= 1) problems.push_back(what + ": a letter for a label");
            if (!button->icon().isNull())
                for (const auto& p : iconProblems(button->icon(), what, button->iconSize().width()))
                    problems.push_back(p);
        } else {
            for (const auto& p : iconProblems(button->icon(), what, button->iconSize().width()))
                problems.push_back(p);
        }
    }
    return problems;
}

// Menu items: every plain command carries a proper icon; a checkable item shows its check.
inline std::vector<std::string> actionProblems(const QList<QAction*>& actions) {
    std::vector<std::string> problems;
    for (const QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const std::string what = "item «" + action->text().toStdString() + "»";
        if (action->isCheckable()) {
            if (!action->icon().isNull()) problems.push_back(what + ": an icon hides its check");
            continue;
        }
        for (const auto& p : iconProblems(action->icon(), what))
            problems.push_back(p);
    }
    return problems;
}

// Every text under `root` given a tone (secondary, tertiary, error, accent) that a user can
// see, with its contrast where it falls short of `minimum`.
inline std::vector<std::string> contrastProblems(const QWidget& root, double minimum,
                                                 int* checked = nullptr) {
    std::vector<std::string> problems;
    int count = 0;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!app::tone::toneOf(widget) || !widget->isVisibleTo(&root)) continue;
        ++count;
        double worst = 21;
        for (const QColor& surface : app::tone::textSurfaces(widget->palette()))
            worst = std::min(worst, app::tone::contrastRatio(
                                        widget->palette().color(QPalette::WindowText), surface));
        if (worst < minimum) {
            QString text = widget->property("text").toString().left(20);
            // A scroll area's text is painted by its viewport: name the scroll area.
            const QWidget* named =
                widget->objectName() == QLatin1String("qt_scrollarea_viewport") &&
                        widget->parentWidget()
                    ? widget->parentWidget()
                    : widget;
            std::string what = named->metaObject()->className();
            if (!named->objectName().isEmpty()) what += "#" + named->objectName().toStdString();
            problems.push_back(what + " «" + text.toStdString() + "»: " + std::to_string(worst));
        }
    }
    if (checked) *checked = count;
    return problems;
}

// A text as a widget painted it: the string, the colour of the pen it was drawn with (its
// painter's opacity applied) and where, in the coordinates of the widget's window.
struct PaintedText {
    QString text;
    QColor pen;
    QRect rect;
};

// A paint device that draws nothing and keeps every text painted on it. Rendering a widget
// onto it tells which colour each of its texts is drawn in, wherever that colour comes from
// (the palette, a style sheet, rich text, a delegate, a hand-painted badge).
class TextRecorder final : public QPaintDevice {
public:
    explicit TextRecorder(const QWidget& like) : like_(like), engine_(this) {}
    ~TextRecorder() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<PaintedText>& texts() const { return texts_; }
    void clear() { texts_.clear(); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return like_.width();
        case PdmHeight:
            return like_.height();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        case PdmDpiX:
            return like_.logicalDpiX();
        case PdmDpiY:
            return like_.logicalDpiY();
        case PdmPhysicalDpiX:
            return like_.physicalDpiX();
        case PdmPhysicalDpiY:
            return like_.physicalDpiY();
        case PdmWidthMM:
            return like_.widthMM();
        case PdmHeightMM:
            return like_.heightMM();
        case PdmNumColors:
            return like_.colorCount();
        case PdmDepth:
            return like_.depth();
        }
        return 0;
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            QPainter* p = painter();
            if (item.text().trimmed().isEmpty() || !p) return;
            QColor pen = p->pen().color();
            pen.setAlphaF(float(pen.alphaF() * p->opacity()));
            const QRectF box(at.x(), at.y() - item.ascent(), item.width(),
                             item.ascent() + item.descent());
            QRectF shown = p->deviceTransform().mapRect(box);
            if (p->hasClipping()) shown &= p->deviceTransform().mapRect(p->clipBoundingRect());
            const QRect pixels = shown.toAlignedRect();
            if (pixels.width() < 2 || pixels.height() < 2 || pen.alpha() == 0) return;
            owner_->texts_.push_back({item.text(), pen, pixels});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* owner_;
    };

    const QWidget& like_;
    mutable Engine engine_;
    std::vector<PaintedText> texts_;
};

// What a text in `rect` of `image`, drawn with `pen`, is painted on: the commonest colour
// among the pixels that are not the text's own, near shades (a gradient) counted together.
inline QColor backdropOf(const QImage& image, const QRect& rect, const QColor& pen) {
    struct Bucket {
        int count = 0;
        long long r = 0, g = 0, b = 0;
    };
    std::map<QRgb, Bucket> buckets;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int distance = std::abs(qRed(pixel) - pen.red()) +
                                 std::abs(qGreen(pixel) - pen.green()) +
                                 std::abs(qBlue(pixel) - pen.blue());
            if (distance < 24) continue;
            Bucket& bucket =
                buckets[qRgb(qRed(pixel) & 0xF0, qGreen(pixel) & 0xF0, qBlue(pixel) & 0xF0)];
            ++bucket.count;
            bucket.r += qRed(pixel), bucket.g += qGreen(pixel), bucket.b += qBlue(pixel);
        }
    const Bucket* best = nullptr;
    for (const auto& [key, bucket] : buckets)
        if (!best || bucket.count > best->count) best = &bucket;
    if (!best) return QColor(Qt::white);
    return QColor(int(best->r / best->count), int(best->g / best->count),
                  int(best->b / best->count));
}

// The contrast the user sees of a text painted with `pen` over `backdrop` in `rect` of
// `image`: its glyphs are anti-aliased, so small or thin strokes seldom cover a whole pixel and
// read fainter than their pen. Among the pixels that blend the backdrop towards the pen (a
// pixel of another colour, an icon beside the text, is no ink of it), the contrast that the
// strongest tenth reaches against the backdrop: the core of the strokes. 0 when the rect holds
// too little ink to tell.
inline double inkContrast(const QImage& image, const QRect& rect, const QColor& pen,
                          const QColor& backdrop) {
    const double dr = pen.red() - backdrop.red(), dg = pen.green() - backdrop.green(),
                 db = pen.blue() - backdrop.blue();
    const double length2 = dr * dr + dg * dg + db * db;
    if (length2 < 1) return 0;
    std::vector<double> ink;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const double pr = qRed(pixel) - backdrop.red(), pg = qGreen(pixel) - backdrop.green(),
                         pb = qBlue(pixel) - backdrop.blue();
            const double t = (pr * dr + pg * dg + pb * db) / length2;
            if (t < 0.15 || t > 1.2) continue;
            const double er = pr - t * dr, eg = pg - t * dg, eb = pb - t * db;
            if (er * er + eg * eg + eb * eb > 24.0 * 24.0) continue;
            ink.push_back(app::tone::contrastRatio(QColor(pixel), backdrop));
        }
    if (ink.size() < 8) return 0;
    std::sort(ink.begin(), ink.end());
    return ink[ink.size() * 9 / 10];
}

// `window` as the user sees it. A translucent window is seen over something: its own window
// colour stands in.
inline QImage shownImage(QWidget& window) {
    const QImage grabbed = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage opaque(grabbed.size(), QImage::Format_RGB32);
    opaque.fill(window.palette().color(QPalette::Window));
    QPainter painter(&opaque);
    painter.drawImage(0, 0, grabbed);
    painter.end();
    return opaque;
}

// Calls `visit(widget, text, shown)` for every text that `root` and the enabled widgets in it
// paint where the user sees them, `text.rect` cut to the part the window shows and `shown`
// the whole window as painted. Each widget is drawn alone, so a disabled control, which needs
// no contrast, is left out.
template <class Visit> void forEachShownText(QWidget& root, Visit visit) {
    QWidget* window = root.window();
    const QImage shown = shownImage(*window);
    TextRecorder recorder(*window);
    std::vector<QWidget*> widgets{&root};
    for (QWidget* child : root.findChildren<QWidget*>())
        widgets.push_back(child);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled() ||
            widget->isWindow() != (widget == window))
            continue;
        const QRegion visible = widget->visibleRegion();
        if (visible.isEmpty()) continue;
        recorder.clear();
        const QPoint origin = widget->mapTo(window, QPoint(0, 0));
        widget->render(&recorder, origin, visible, QWidget::RenderFlags());
        // What of each text the window shows: a row scrolled half out of its list paints
        // texts the list's edge hides.
        const QRegion seen = visible.translated(origin);
        for (const PaintedText& painted : recorder.texts()) {
            const QRect shownPart = seen.intersected(painted.rect).boundingRect();
            if (shownPart.width() < 2 || shownPart.height() < 2) continue;
            PaintedText text = painted;
            text.rect = shownPart;
            visit(*widget, text, shown);
        }
    }
}

// A painted text named for a failure message: its widget (a scroll area for the viewport that
// paints its text), its first characters, its pen and backdrop and the contrast found.
inline std::string describeText(const QWidget& widget, const PaintedText& text,
                                const QColor& backdrop, double ratio) {
    char value[16];
    std::snprintf(value, sizeof value, "%.2f", ratio);
    const QWidget* named =
        widget.objectName() == QLatin1String("qt_scrollarea_viewport") && widget.parentWidget()
            ? widget.parentWidget()
            : &widget;
    std::string what = named->metaObject()->className();
    if (!named->objectName().isEmpty()) what += "#" + named->objectName().toStdString();
    return what + " «" + text.text.left(24).toStdString() + "» " +
           text.pen.name(QColor::HexArgb).toStdString() + " on " + backdrop.name().toStdString() +
           ": " + value;
}

// Every text that `root` and the enabled widgets in it paint where the user sees them, with
// the contrast of its pen against what the window shows behind it, where that falls short of
// `minimum`.
inline std::vector<std::string> textContrastProblems(QWidget& root, double minimum,
                                                     int* checked = nullptr) {
    std::vector<std::string> problems;
    int count = 0;
    forEachShownText(root,
                     [&](const QWidget& widget, const PaintedText& text, const QImage& shown) {
                         ++count;
                         const QColor backdrop = backdropOf(shown, text.rect, text.pen);
                         const double ratio = app::tone::contrastRatio(text.pen, backdrop);
                         if (ratio < minimum)
                             problems.push_back(describeText(widget, text, backdrop, ratio));
                     });
    if (checked) *checked = count;
    return problems;
}

// Every badge under `root` (a painted text equal to one of `badges`) whose strokes, as drawn
// on screen, read below `minimum` against the badge's backdrop (inkContrast), and every one of
// `badges` that is not shown at all.
inline std::vector<std::string> badgeInkProblems(QWidget& root, const QStringList& badges,
                                                 double minimum) {
    std::vector<std::string> problems;
    QStringList unseen = badges;
    forEachShownText(root,
                     [&](const QWidget& widget, const PaintedText& text, const QImage& shown) {
                         if (!badges.contains(text.text.trimmed())) return;
                         unseen.removeAll(text.text.trimmed());
                         const QColor backdrop = backdropOf(shown, text.rect, text.pen);
                         const double ink = inkContrast(shown, text.rect, text.pen, backdrop);
                         if (ink < minimum)
                             problems.push_back(describeText(widget, text, backdrop, ink));
                     });
    for (const QString& badge : unseen)
        problems.push_back("badge «" + badge.toStdString() + "» not shown");
    return problems;
}

// Whether `widget` is a field the user types into or picks from that shows an edge of its own:
// a line edit (not the one inside a spin box or an editable combo box, which their owner
// frames), a combo box, a spin box, an editable text box.
inline bool isFramedField(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        const QWidget* owner = widget->parentWidget();
        return edit->hasFrame() && !qobject_cast<const QAbstractSpinBox*>(owner) &&
               !qobject_cast<const QComboBox*>(owner);
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->hasFrame();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->hasFrame();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly() && text->frameShape() != QFrame::NoFrame;
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly() && plain->frameShape() != QFrame::NoFrame;
    return false;
}

// How the weakest side of the outline `r` (window coordinates) stands out in `shown`: on each
// side, in the middle, the pixel of the outline's outer three that stands out most from the
// surface just outside it (the commonest colour of a strip `depth` pixels deep there). A side
// at the window's border, or not in `visible` (the widget's visible region, the widget at
// `origin`), is not measured; nothing when no side is.
struct EdgeMeasure {
    double ratio;
    QColor edge, surface;
};
inline std::optional<EdgeMeasure> weakestEdge(const QImage& shown, const QRect& r,
                                              const QPoint& origin, const QRegion& visible,
                                              int depth) {
    struct Side {
        QPoint edge;   // the outermost pixel on this side
        QPoint inward; // one pixel further in
        QRect outside; // the strip of surface beyond the edge
    };
    const int cx = r.center().x(), cy = r.center().y();
    const int across = 2 * depth + 1;
    const Side sides[] = {
        {{r.left(), cy}, {1, 0}, QRect(r.left() - depth, cy - depth, depth, across)},
        {{r.right(), cy}, {-1, 0}, QRect(r.right() + 1, cy - depth, depth, across)},
        {{cx, r.top()}, {0, 1}, QRect(cx - depth, r.top() - depth, across, depth)},
        {{cx, r.bottom()}, {0, -1}, QRect(cx - depth, r.bottom() + 1, across, depth)},
    };
    std::optional<EdgeMeasure> worst;
    for (const Side& side : sides) {
        if (!shown.rect().contains(side.outside) ||
            !visible.contains(side.edge - origin + side.inward * 2))
            continue;
        std::map<QRgb, int> counts;
        for (int y = side.outside.top(); y <= side.outside.bottom(); ++y)
            for (int x = side.outside.left(); x <= side.outside.right(); ++x)
                ++counts[shown.pixel(x, y)];
        QRgb surface = counts.begin()->first;
        for (const auto& [colour, n] : counts)
            if (n > counts[surface]) surface = colour;
        double best = 1;
        QColor bestEdge;
        for (int step = 0; step < 3; ++step) {
            const QColor pixel(shown.pixel(side.edge + side.inward * step));
            const double ratio = app::tone::contrastRatio(pixel, QColor(surface));
            if (ratio > best || !bestEdge.isValid()) best = ratio, bestEdge = pixel;
        }
        if (!worst || best < worst->ratio) worst = EdgeMeasure{best, bestEdge, QColor(surface)};
    }
    return worst;
}

// "<what>: edge <colour> on <colour>: <ratio>", as the edge audits report a weak edge.
inline std::string edgeProblem(const std::string& what, const EdgeMeasure& measure) {
    char value[16];
    std::snprintf(value, sizeof value, "%.2f", measure.ratio);
    return what + ": edge " + measure.edge.name().toStdString() + " on " +
           measure.surface.name().toStdString() + ": " + value;
}

// Every enabled widget under `root` (root included) whose outline the user cannot make out:
// the weakest side of the rectangle `outline` finds for it (in the widget's own coordinates;
// nothing for a widget not to measure) falls short of `minimum` (weakestEdge, over a strip
// `depth` pixels deep). `checked` counts the widgets measured.
template <class Outline>
std::vector<std::string> edgeProblems(QWidget& root, double minimum, int* checked, int depth,
                                      Outline outline) {
    QWidget* window = root.window();
    const QImage shown = shownImage(*window);
    std::vector<std::string> problems;
    int count = 0;
    std::vector<QWidget*> widgets{&root};
    for (QWidget* child : root.findChildren<QWidget*>())
        widgets.push_back(child);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled()) continue;
        const std::optional<QRect> r = outline(*widget);
        if (!r) continue;
        const QPoint origin = widget->mapTo(window, QPoint(0, 0));
        const std::optional<EdgeMeasure> measure =
            weakestEdge(shown, r->translated(origin), origin, widget->visibleRegion(), depth);
        if (!measure) continue;
        ++count;
        if (measure->ratio >= minimum) continue;
        std::string what = widget->metaObject()->className();
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        if (!widget->objectName().isEmpty())
            what += "#" + widget->objectName().toStdString();
        else if (button && !button->text().isEmpty())
            what += " «" + button->text().left(12).toStdString() + "»";
        problems.push_back(edgeProblem(what, *measure));
    }
    if (checked) *checked = count;
    return problems;
}

// Every field under `root` (see isFramedField) whose edge the user cannot make out, over a
// strip of surface three pixels deep. A disabled field needs no contrast.
inline std::vector<std::string> fieldEdgeProblems(QWidget& root, double minimum = 3.0,
                                                  int* checked = nullptr) {
    return edgeProblems(root, minimum, checked, 3, [](QWidget& widget) -> std::optional<QRect> {
        if (!isFramedField(&widget)) return std::nullopt;
        return widget.rect();
    });
}

// Every enabled check box and radio button under `root` whose box or circle the user cannot
// make out, over a strip of surface two pixels deep.
inline std::vector<std::string> toggleEdgeProblems(QWidget& root, double minimum = 3.0,
                                                   int* checked = nullptr) {
    return edgeProblems(root, minimum, checked, 2, [](QWidget& widget) -> std::optional<QRect> {
        const bool box = qobject_cast<QCheckBox*>(&widget) != nullptr;
        const bool radio = qobject_cast<QRadioButton*>(&widget) != nullptr;
        if (!box && !radio) return std::nullopt;
        const auto& button = static_cast<const QAbstractButton&>(widget);
        QStyleOptionButton option;
        option.initFrom(&button);
        option.text = button.text();
        option.icon = button.icon();
        option.iconSize = button.iconSize();
        return widget.style()->subElementRect(
            box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, &widget);
    });
}

// The problems one to a line, for a failure message that reads.
inline std::string lines(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& problem : problems)
        text += problem + "\n";
    return text;
}

// The program as it looks on a bare X server, with no icon theme: every icon a bundled one
// (a desktop theme on the test machine would otherwise decide what the captures show).
class BundledIconsOnly {
public:
    BundledIconsOnly() : theme_(QIcon::themeName()), fallback_(QIcon::fallbackThemeName()) {
        QIcon::setThemeName(QStringLiteral("quillora-no-such-theme"));
        QIcon::setFallbackThemeName(QStringLiteral("quillora-no-such-theme"));
    }
    ~BundledIconsOnly() {
        QIcon::setThemeName(theme_);
        QIcon::setFallbackThemeName(fallback_);
    }
    BundledIconsOnly(const BundledIconsOnly&) = delete;
    BundledIconsOnly& operator=(const BundledIconsOnly&) = delete;

private:
    QString theme_, fallback_;
};

// The contrast of a label's text against the surfaces it is painted on (its palette's).
inline double shownContrast(const QWidget& label) {
    double worst = 21;
    for (const QColor& surface : app::tone::textSurfaces(label.palette()))
        worst = std::min(
            worst, app::tone::contrastRatio(label.palette().color(QPalette::WindowText), surface));
    return worst;
}

} // namespace quillora::test
