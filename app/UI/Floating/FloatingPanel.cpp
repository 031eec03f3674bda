#include "app/UI/Floating/FloatingPanel.hpp"

#include "app/UI/TranslationResultView/LayoutRefresh.hpp"
#include "app/UI/WindowPresentation/WindowDrag.hpp"
#include "platform/x11/X11WindowManager.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillora::app {

FloatingPanel::FloatingPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      drag_(new WindowDrag(this)) {
    setObjectName("floatingPanel");
    // Shown beside the pointer while another application keeps the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("翎澜");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The controller sizes the panel from its content; the layout only fills it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(initialWidth, initialHeight);
    setContent(content);
    // The result follows the user to whichever desktop they switch to while it is open. Set
    // once, before the first show, so the window manager reads it when it takes the window.
    winId();
    platform::showOnAllDesktops(windowHandle());
}

void FloatingPanel::setContent(QWidget* content) {
    if (content_ == content) return;
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (!content) return;
    content->setParent(this);
    layout()->addWidget(content);
    watchClicks(content);
    if (isVisible()) content->show();
}

QSize FloatingPanel::fittingSize() const {
    if (!content_) return {};
    invalidateLayouts(content_);
    if (QLayout* inner = content_->layout()) inner->activate();
    QSize size = content_->sizeHint()
                     .expandedTo(content_->minimumSizeHint())
                     .expandedTo(content_->minimumSize())
                     .boundedTo(content_->maximumSize());
    if (content_->hasHeightForWidth()) size.setHeight(content_->heightForWidth(size.width()));
    return size;
}

void FloatingPanel::takeKeyboard() {
    raise();
    activateWindow();
}

void FloatingPanel::watchClicks(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (drag_->begin(event))
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && !isActiveWindow()) takeKeyboard();
    if (event->type() == QEvent::ChildAdded) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watchClicks(child);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillora::app
