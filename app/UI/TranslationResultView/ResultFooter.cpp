/*
 * Lays out the card's icon buttons once and reports clicks as signals; what a click leads to is
 * the owner's business. The capture and AI action buttons are built only when Presence asks for
 * them, so capture_ and actions_ may stay null and later methods check them first. State comes in
 * through setAvailability(), setPinned() and setCaptureHintActive(), and the pin is the one state
 * the row also changes by itself, on a click.
 */
#include "app/UI/TranslationResultView/ResultFooter.hpp"

#include <QGraphicsOpacityEffect>
#include <QKeySequence>
#include <QShortcut>

namespace quillora::app {

QToolButton* ResultFooter::iconButton(icons::Symbol symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(26, 22);
    button->setIconSize({12, 12});
    // A click leaves the keyboard focus where it was, for example in the source editor.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(icons::icon(symbol));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

ResultFooter::ResultFooter(Presence presence, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(4);
    speak_ = iconButton(icons::Symbol::speak, "朗读译文", this);
    copy_ = iconButton(icons::Symbol::copy, "复制译文", this);
    compare_ = iconButton(icons::Symbol::compare, "多引擎对照", this);
    row->addWidget(speak_);
    row->addWidget(copy_);
    row->addWidget(compare_);
    if (presence.continueCapture) {
        capture_ = iconButton(icons::Symbol::continueCapture,
                              "继续识别：框选下一处，识别文本拼接进原文并重译", this);
        row->addWidget(capture_);
        // The button owns the effect. The animation's connection below uses the effect as its
        // context, so it ends together with it.
        auto* effect = new QGraphicsOpacityEffect(capture_);
        effect->setOpacity(1.0);
        capture_->setGraphicsEffect(effect);
        // One round goes from 1.0 down to 0.35 at 600 ms and back to 1.0 at 1200 ms. Equal ends
        // let the endless loop repeat without a jump.
        pulse_.setStartValue(1.0);
        pulse_.setKeyValueAt(0.5, 0.35);
        pulse_.setEndValue(1.0);
        pulse_.setDuration(1200);
        pulse_.setLoopCount(-1);
        connect(&pulse_, &QVariantAnimation::valueChanged, effect,
                [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
        connect(capture_, &QToolButton::clicked, this, [this] { emit captureRequested(); });
    }
    if (presence.aiActions) {
        actions_ =
            iconButton(icons::Symbol::aiActions, "AI 动作：润色 / 总结 / 改写…（Ctrl+K）", this);
        // Replaces the long help text that iconButton() also set as the accessible name.
        actions_->setAccessibleName("AI 动作");
        row->addWidget(actions_);
        connect(actions_, &QToolButton::clicked, this, [this] { emit actionsRequested(); });
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
        // Works from anywhere in the window, also while the source editor has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The shortcut belongs to the row and not to the button, so a disabled button does not
            // block it by itself.
            if (actions_->isEnabled()) emit actionsRequested();
        });
    }
    pin_ = iconButton(icons::Symbol::pin, "钉住浮窗（不自动关闭）", this);
    pin_->setCheckable(true);
    row->addWidget(pin_);
    row->addStretch(1);
    close_ = iconButton(icons::Symbol::close, "关闭", this);
    row->addWidget(close_);
    // Needs pin_ to exist; it also gives the button its short accessible name from the start.
    setPinned(false);

    connect(speak_, &QToolButton::clicked, this, [this] { emit speakRequested(); });
    connect(copy_, &QToolButton::clicked, this, [this] { emit copyRequested(); });
    connect(compare_, &QToolButton::clicked, this, [this] { emit compareRequested(); });
    // The button's own check follows a click; setPinned() puts the flag and the tooltip in line.
    connect(pin_, &QToolButton::clicked, this, [this] {
        setPinned(!pinned_);
        // Sent only for a click. setPinned() called from code emits nothing, so an owner can set
        // the state without an echo.
        emit pinToggled(pinned_);
    });
    connect(close_, &QToolButton::clicked, this, [this] { emit closeRequested(); });
}

// Comparing and the AI actions work on the source text, so they stay usable while there is no
// translation.
void ResultFooter::setAvailability(bool hasShownTranslation, bool hasSourceText) {
    speak_->setEnabled(hasShownTranslation);
    copy_->setEnabled(hasShownTranslation);
    compare_->setEnabled(hasSourceText);
    if (actions_) actions_->setEnabled(hasSourceText);
}

void ResultFooter::setPinned(bool pinned) {
    pinned_ = pinned;
    pin_->setChecked(pinned);
    pin_->setToolTip(pinned ? "取消钉住" : "钉住浮窗（不自动关闭）");
    pin_->setAccessibleName(pinned ? "取消钉住" : "钉住");
}

void ResultFooter::setCaptureHintActive(bool active) {
    if (!capture_) return;
    if (active && pulse_.state() != QAbstractAnimation::Running) pulse_.start();
    if (!active) {
        // Stopping leaves the opacity at its last step, anywhere down to 0.35, so it is put back
        // to full by hand.
        pulse_.stop();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(capture_->graphicsEffect()))
            effect->setOpacity(1.0);
    }
}

} // namespace quillora::app
