#include "app/UI/Main/MainPanel.hpp"

#include "app/UI/Components/GlassSurface.hpp"
#include "app/UI/WindowPresentation/WindowDrag.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <QWindow>

namespace quillora::app {

namespace {

// How close to an edge a press starts a resize rather than a move.
constexpr int resizeBand = 6;

Qt::Edges edgesAt(const QPoint& p, const QSize& size) {
    Qt::Edges edges;
    if (p.x() < resizeBand) edges |= Qt::LeftEdge;
    if (p.x() >= size.width() - resizeBand) edges |= Qt::RightEdge;
    if (p.y() < resizeBand) edges |= Qt::TopEdge;
    if (p.y() >= size.height() - resizeBand) edges |= Qt::BottomEdge;
    return edges;
}

} // namespace

MainPanel::MainPanel(QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), content_(content),
      translucent_(GlassSurface::compositorActive()), drag_(new WindowDrag(this)) {
    setObjectName(QStringLiteral("MainPanel"));
    setWindowTitle(QStringLiteral("翎澜"));
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(320, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content_) layout->addWidget(content_);
}

void MainPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    if (translucent_) fill.setAlphaF(0.92);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, fill);
}

void MainPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (translucent_) {
        clearMask();
        return;
    }
    // Without a compositor the corners are cut by the window's shape instead.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MainPanel::mousePressEvent(QMouseEvent* event) {
    QWindow* handle = windowHandle();
    if (event->button() != Qt::LeftButton || !handle) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Presses that no child used (the header, margins, labels) move the window; near an edge
    // they resize it where the window manager offers that.
    const Qt::Edges edges = edgesAt(event->position().toPoint(), size());
    const bool started = edges ? handle->startSystemResize(edges) : drag_->begin(event);
    if (started)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

} // namespace quillora::app
