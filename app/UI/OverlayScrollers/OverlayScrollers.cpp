#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"

#include "app/UI/Components/FieldEdgeStyle.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>

namespace quillora::app {

namespace {

constexpr const char* overlaidProperty = "quilloraOverlayScrollers";

// Asks the base style for transient scroll bars: the scroll area then lays them over the
// viewport instead of beside it, and the style fades them out after scrolling stops.
class OverlayScrollStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        // The scroll area keeps the viewport under a bar only when the bar says it overlaps.
        if (metric == PM_ScrollView_ScrollBarOverlap)
            return QProxyStyle::pixelMetric(PM_ScrollBarExtent, option, widget);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* overlayStyle() {
    // One per application; it goes with the application object.
    static QPointer<QStyle> style;
    if (!style && qApp) {
        // Over the program's own style, so that a text box that scrolls keeps its field edge.
        const QString base = QApplication::style() ? QApplication::style()->name() : QString();
        style = new OverlayScrollStyle(
            new FieldEdgeStyle(base.isEmpty() ? nullptr : QStyleFactory::create(base)));
        style->setParent(qApp);
    }
    return style;
}

void overlay(QAbstractScrollArea* area) {
    if (area->property(overlaidProperty).toBool()) return;
    QStyle* style = overlayStyle();
    if (!style) return;
    // The bars first: the area lays itself out again when its own style changes, and that
    // layout asks the bars whether they overlay.
    area->verticalScrollBar()->setStyle(style);
    area->horizontalScrollBar()->setStyle(style);
    area->setStyle(style);
    area->setProperty(overlaidProperty, true);
}

} // namespace

namespace OverlayScrollers {

void apply(QWidget* root) {
    if (!root) return;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(root)) overlay(area);
    for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>())
        overlay(area);
}

bool isOverlaid(const QWidget* area) {
    const auto* scrollArea = qobject_cast<const QAbstractScrollArea*>(area);
    if (!scrollArea) return false;
    const QScrollBar* bar = scrollArea->verticalScrollBar();
    return bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar) != 0;
}

} // namespace OverlayScrollers

OverlayScrollersTracker::OverlayScrollersTracker(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    ticker_.setInterval(reapplyIntervalMs);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // An ancestor may have been moved into another window since the last pass.
        windowMaybeChanged();
        applySoon();
    });
    windowMaybeChanged();
}

void OverlayScrollersTracker::applySoon() {
    if (window_) OverlayScrollers::apply(window_);
}

bool OverlayScrollersTracker::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        windowMaybeChanged();
    return handled;
}

void OverlayScrollersTracker::windowMaybeChanged() {
    // A tracker without a parent is its own top-level: that is no window to look after.
    QWidget* now = parentWidget() ? window() : nullptr;
    if (now == window_ && (now != nullptr) == ticker_.isActive()) return;
    ticker_.stop();
    window_ = now;
    if (!window_) return;
    applySoon();
    ticker_.start();
}

} // namespace quillora::app
