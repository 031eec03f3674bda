/*
 * Paints a captured picture, darkened, with a turning spinner and a label in the middle. A timer
 * owned by the widget advances the angle and asks for a repaint, and the paint handler draws the
 * whole picture again from that angle. A resize only renews the window's shape.
 */
#include "app/UI/ImageTranslation/LoadingOverlayView.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

namespace quillora::app {

namespace {
constexpr int spinnerSize = 16;
constexpr int spacing = 8;
constexpr int labelPixelSize = 12;
} // namespace

LoadingOverlayView::LoadingOverlayView(QImage capture)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus),
      capture_(std::move(capture)), spin_(new QTimer(this)) {
    setObjectName("imageTranslationLoading");
    setWindowTitle("翎澜");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt no longer clears the background, so paintEvent() must cover the whole widget itself; that
    // is why a null capture is painted black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        // A turn takes 12 steps of 80 ms, 960 ms in all; the remainder keeps the angle below 360.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    spin_->start();
}

void LoadingOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rounded corners by the window's shape, which needs no compositor.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void LoadingOverlayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!capture_.isNull()) {
        p.drawImage(rect(), capture_);
    } else {
        p.fillRect(rect(), Qt::black);
    }
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(dimAlpha)));

    QFont font = this->font();
    font.setPixelSize(labelPixelSize);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    const QString label = QString::fromUtf8(labelText);
    const int labelWidth = p.fontMetrics().horizontalAdvance(label);
    const int total = spinnerSize + spacing + labelWidth;
    // Spinner, gap and label are centred as one block. With a label 72 wide in a window 300 wide,
    // total is 96 and left is 102; the pill then runs from 90 to 210.
    const int left = (width() - total) / 2;
    const int middle = height() / 2;

    // A dark pill under the spinner and the label: white text reads on it over any capture,
    // a light one included.
    QPainterPath pill;
    const QRectF pillRect(left - 12, middle - spinnerSize / 2.0 - 8, total + 24, spinnerSize + 16);
    pill.addRoundedRect(pillRect, pillRect.height() / 2, pillRect.height() / 2);
    p.fillPath(pill, QColor::fromRgbF(0, 0, 0, 0.55f));

    // The inset keeps the stroke, which reaches 1 pixel beyond the ellipse, inside the 16 pixel
    // box.
    const QRectF spinner(left + 1.5, middle - spinnerSize / 2.0 + 1.5, spinnerSize - 3,
                         spinnerSize - 3);
    p.setPen(QPen(QColor(255, 255, 255, 70), 2));
    p.drawEllipse(spinner);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the negated start makes the
    // spinner turn clockwise.
    p.drawArc(spinner, -angle_ * 16, 100 * 16);

    p.setPen(Qt::white);
    p.drawText(QRect(left + spinnerSize + spacing, 0, labelWidth + 2, height()),
               Qt::AlignLeft | Qt::AlignVCenter, label);
}

} // namespace quillora::app
