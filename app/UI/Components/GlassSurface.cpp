/*
 * Paints a rounded panel behind one content widget and makes it partly transparent when an X11
 * compositor is running. The compositor is looked up at construction and again at each showing,
 * and paintEvent() uses the remembered answer. The margins and the painting both depend on
 * drawsSurface(), so the content is inset only where a panel is drawn. Two factory functions at
 * the end give the ready-made forms.
 */
#include "app/UI/Components/GlassSurface.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quillora::app {

namespace {

// The screen number of the display the application connected to ("host:display.screen").
int defaultScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    int screen = 0;
    int number = 0;
    char* host = nullptr;
    // xcb_parse_display() returns zero on failure and otherwise allocates the host name, which the
    // caller must free. ":0.1" gives screen 1, while ":0" gives 0.
    if (!display.isEmpty() && xcb_parse_display(display.constData(), &host, &number, &screen)) {
        std::free(host);
        return screen;
    }
    return 0;
}

QColor surfaceColour(const QPalette& palette, bool translucent) {
    // A slightly lighter or darker shade of the window, so the surface reads as a raised
    // strip in both light and dark themes.
    const QColor window = palette.color(QPalette::Window);
    const bool dark = window.lightnessF() < 0.5;
    // Both factors are percentages of the colour's brightness: a dark grey of 40 rises to 54, and
    // a light one of 240 falls to about 222.
    QColor shade = dark ? window.lighter(135) : window.darker(108);
    if (translucent) shade.setAlphaF(0.55);
    return shade;
}

} // namespace

GlassSurface::GlassSurface(QWidget* content, Shape shape, double cornerRadius, QMargins inset,
                           QWidget* parent, WithoutCompositor withoutCompositor)
    : QWidget(parent), content_(content), shape_(shape), cornerRadius_(cornerRadius), inset_(inset),
      withoutCompositor_(withoutCompositor), translucent_(compositorActive()) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    if (content_) layout->addWidget(content_);
    // Needs the layout to exist, so it comes after the layout is created.
    applyInset();
    setAttribute(Qt::WA_TranslucentBackground, false);
}

void GlassSurface::applyInset() {
    layout()->setContentsMargins(drawsSurface() ? inset_ : QMargins());
}

// A capsule's ends are half circles, so its radius is half the shorter side: 15 for a 200 by 30
// surface. Other shapes use cornerRadius_ limited to that half, so 20 would also become 15 there.
double GlassSurface::paintedRadius() const {
    const double half = std::min(width(), height()) / 2.0;
    if (shape_ == Shape::capsule) return half;
    return std::clamp(cornerRadius_, 0.0, half);
}

void GlassSurface::showEvent(QShowEvent* event) {
    // A compositor may have started or stopped since the surface was made.
    translucent_ = compositorActive();
    applyInset();
    QWidget::showEvent(event);
}

void GlassSurface::paintEvent(QPaintEvent*) {
    if (!drawsSurface()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the one-pixel outline falls on whole pixels and stays
    // inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = paintedRadius();
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, surfaceColour(palette(), translucent_));
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(translucent_ ? 0.35 : 0.5);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
}

// A compositing manager announces itself by owning the selection _NET_WM_CM_Sn, where n is the
// screen number. Both requests wait for the X server's reply. Without an application, an X11
// connection or a reply, the answer is false.
bool GlassSurface::compositorActive() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(defaultScreenNumber());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false; // nobody ever claimed it
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    // The atom outlasts the compositor that created it, so only a current owner counts.
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

GlassSurface* glassToolbarStrip(QWidget* content, QWidget* parent) {
    // The radius of 0 has no effect, because a capsule takes its radius from its size.
    return new GlassSurface(content, GlassSurface::Shape::capsule, 0, QMargins(10, 5, 10, 5),
                            parent, GlassSurface::WithoutCompositor::bare);
}

GlassSurface* glassChipBackground(QWidget* content, double fallbackCornerRadius, QWidget* parent) {
    // The shape is settled here, at creation: a capsule with a compositor, otherwise a rectangle
    // with the fallback radius.
    const bool glass = GlassSurface::compositorActive();
    return new GlassSurface(content,
                            glass ? GlassSurface::Shape::capsule : GlassSurface::Shape::roundedRect,
                            fallbackCornerRadius, QMargins(), parent);
}

} // namespace quillora::app
