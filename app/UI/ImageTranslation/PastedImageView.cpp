#include "app/UI/ImageTranslation/PastedImageView.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/OpacityFade.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

namespace quillora::app {

namespace {

constexpr int toolbarInset = 6;
constexpr int fadeMs = 120;

// The rounded dark strip behind the buttons.
class Toolbar final : public QWidget {
public:
    explicit Toolbar(QWidget* parent) : QWidget(parent) {
        setObjectName("imageOverlayToolbar");
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.68f));
    }
};

} // namespace

PastedImageView::PastedImageView(QImage translated, QImage original)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      translated_(std::move(translated)), original_(std::move(original)),
      pendingToggle_(new QTimer(this)), toolbar_(new Toolbar(this)),
      toolbarEffect_(new QGraphicsOpacityEffect(toolbar_)),
      toolbarFade_(new OpacityFade(this, [this](double v) { toolbarEffect_->setOpacity(v); })) {
    setObjectName("imageTranslationResult");
    setWindowTitle("翎澜 · 原图翻译");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button show the toolbar too: an enter event can be missed when the
    // window appears under a pointer that then moves.
    setMouseTracking(true);

    pendingToggle_->setSingleShot(true);
    pendingToggle_->setInterval(toggleDelayMs);
    connect(pendingToggle_, &QTimer::timeout, this, &PastedImageView::toggleImage);

    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(10);
    toggleButton_ = addButton(icons::Symbol::compare, "对照原文 / 译文（单击贴图同效）");
    copyButton_ = addButton(icons::Symbol::copy, "复制译文文本");
    saveButton_ = addButton(icons::Symbol::download, "在图片查看器中打开（可另存）");
    closeButton_ = addButton(icons::Symbol::close, "关闭（双击 / Esc）");
    connect(toggleButton_, &QToolButton::clicked, this, &PastedImageView::toggleImage);
    connect(copyButton_, &QToolButton::clicked, this, &PastedImageView::copyRequested);
    connect(saveButton_, &QToolButton::clicked, this, &PastedImageView::saveRequested);
    connect(closeButton_, &QToolButton::clicked, this, &PastedImageView::dismissRequested);

    toolbarEffect_->setOpacity(0); // shown while the pointer is over the image
    toolbar_->setGraphicsEffect(toolbarEffect_);
    toolbar_->adjustSize();
}

QToolButton* PastedImageView::addButton(icons::Symbol symbol, const char* tooltip) {
    auto* button = new QToolButton(toolbar_);
    button->setAutoRaise(true);
    button->setIcon(icons::tinted(symbol, Qt::white));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QString::fromUtf8(tooltip));
    button->setAccessibleName(QString::fromUtf8(tooltip));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        "QToolButton { border: none; padding: 2px; background: transparent; }"
        "QToolButton:hover { background: rgba(255,255,255,40); border-radius: 4px; }");
    toolbar_->layout()->addWidget(button);
    return button;
}

bool PastedImageView::toggleIsPending() const {
    return pendingToggle_->isActive();
}

double PastedImageView::toolbarOpacity() const {
    return toolbarEffect_->opacity();
}

void PastedImageView::toggleImage() {
    pendingToggle_->stop();
    showingOriginal_ = !showingOriginal_;
    update();
}

void PastedImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Both pictures fill the window whatever their pixel size (the capture is at the screen's
    // device pixel ratio).
    p.drawImage(rect(), showingOriginal_ ? original_ : translated_);
}

void PastedImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToolbar();
}

void PastedImageView::placeToolbar() {
    toolbar_->adjustSize();
    toolbar_->move(width() - toolbar_->width() - toolbarInset, toolbarInset);
    toolbar_->raise();
}

void PastedImageView::fadeToolbar(double to) {
    if (toolbarFade_->isRunning() ? toolbarFade_->target() == to : toolbarEffect_->opacity() == to)
        return;
    toolbarFade_->start(toolbarEffect_->opacity(), to, fadeMs);
}

void PastedImageView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    fadeToolbar(1);
}

void PastedImageView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    fadeToolbar(0);
}

void PastedImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    doubleClicked_ = false;
    downGlobal_ = event->globalPosition().toPoint();
    event->accept();
}

void PastedImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The first click's delayed flip must not show the original before the window goes.
    pendingToggle_->stop();
    doubleClicked_ = true;
    pressed_ = false;
    event->accept();
    emit dismissRequested();
}

void PastedImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        fadeToolbar(1);
        return;
    }
    if (!pressed_) return;
    const QPoint moved = event->globalPosition().toPoint() - downGlobal_;
    if (!dragging_ && moved.manhattanLength() <= dragThreshold) return;
    // The window follows the pointer itself rather than handing the move to the window manager:
    // a move handed over once the pointer has travelled starts from there, leaving the window
    // behind the grip point by that distance, and handing it over at the press would take the
    // clicks that flip and close.
    if (!dragging_) {
        dragging_ = true;
        originAtPress_ = pos();
    }
    move(originAtPress_ + moved);
    event->accept();
}

void PastedImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool click = pressed_ && !dragging_ && !doubleClicked_;
    pressed_ = false;
    dragging_ = false;
    if (click) pendingToggle_->start(); // a later click restarts the wait
    event->accept();
}

} // namespace quillora::app
