/*
 * Builds the pane in its constructor and translates between the speaking rate, a double, and the
 * slider, which holds whole thousandths. Button clicks and slider moves leave as signals, while
 * setActive() and setRate() bring state in. The pane stores no rate of its own: the slider's
 * position is the value that rate() reads back. Both the active label and the activate button
 * start out visible, so the owner needs to call setActive() once before showing the pane.
 */
#include "app/UI/Settings/SystemVoiceDetailView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/ServiceComponents.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quillora::app {

namespace {
// The slider moves in thousandths of the rate: smooth, with no visible steps.
constexpr int sliderScale = 1000;
} // namespace

SystemVoiceDetailView::SystemVoiceDetailView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("systemVoiceDetail"));
    QVBoxLayout* column = makeDetailColumn(this, 14);

    auto* state = new QWidget;
    auto* stateRow = new QHBoxLayout(state);
    stateRow->setContentsMargins(0, 0, 0, 0);
    active_ = new QLabel(state);
    active_->setTextFormat(Qt::PlainText);
    active_->setObjectName(QStringLiteral("activeSpeechLabel"));
    // activeText is only a second name for active_, the label that activeLabel() hands out; there
    // is no second text label.
    QLabel* activeText = nullptr;
    QLabel* activeIcon = nullptr;
    auto* activeRow = new QWidget(state);
    auto* activeLayout = new QHBoxLayout(activeRow);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    activeLayout->setSpacing(4);
    activeIcon = new QLabel(activeRow);
    activeIcon->setPixmap(
        icons::mark(icons::Symbol::done, colourOf(ServiceColour::green)).pixmap(14));
    activeText = active_;
    // The label has to sit in activeRow beside its icon, because setActive() reaches the row
    // through the label's parent. Left directly under state, it would take the activate button
    // away with it.
    activeText->setParent(activeRow);
    activeText->setText(QString::fromUtf8("当前朗读服务"));
    activeText->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
    mainview::setForeground(activeText, tone::colour(tone::Tone::success, palette()));
    activeLayout->addWidget(activeIcon);
    activeLayout->addWidget(activeText);
    stateRow->addWidget(activeRow);
    activate_ = new QPushButton(QString::fromUtf8("设为朗读服务"), state);
    activate_->setObjectName(QStringLiteral("activateSystemVoice"));
    activate_->setDefault(true);
    connect(activate_, &QPushButton::clicked, this, &SystemVoiceDetailView::activateRequested);
    stateRow->addWidget(activate_);
    column->addWidget(detailHeader("tts.system", QString::fromUtf8("系统语音"),
                                   QString::fromUtf8("内置 · 离线"), ServiceColour::green, state));

    column->addWidget(mainview::makeLabel(
        this,
        QString::fromUtf8("espeak-ng 语音合成：自动跟随文本语言（中/英等自动选音），"
                          "词典支持美音/英音分读。"),
        mainview::TextStyle::callout, mainview::Level::secondary));

    auto* card = new DetailCard(this);
    auto* rate = new QWidget;
    auto* rateColumn = new QVBoxLayout(rate);
    rateColumn->setContentsMargins(0, 10, 0, 10);
    rateColumn->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QString::fromUtf8("朗读语速"), rate));
    top->addStretch(1);
    listen_ = new QPushButton(QString::fromUtf8("试听"), rate);
    listen_->setObjectName(QStringLiteral("listenButton"));
    connect(listen_, &QPushButton::clicked, this, &SystemVoiceDetailView::listenRequested);
    top->addWidget(listen_);
    rateColumn->addLayout(top);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(8);
    auto* slow = mainview::makeLabel(rate, QString::fromUtf8("慢"), mainview::TextStyle::caption2,
                                     mainview::Level::secondary);
    slow->setWordWrap(false);
    sliderRow->addWidget(slow);
    slider_ = new QSlider(Qt::Horizontal, rate);
    slider_->setObjectName(QStringLiteral("speechRateSlider"));
    slider_->setAccessibleName(QString::fromUtf8("朗读语速"));
    // The ends become 300 and 650. Rounding matters because a product such as 0.65 * 1000 may land
    // just below the whole number, and a plain cast would then lose a step. The slider rests at
    // 300 until setRate() is called.
    slider_->setRange(static_cast<int>(std::lround(minimumRate * sliderScale)),
                      static_cast<int>(std::lround(maximumRate * sliderScale)));
    slider_->setMaximumWidth(300);
    // Connected after the range is set, so the jump from 0 to 300 which setRange() causes is not
    // reported as a rate. A later move to 425 is reported as 0.425.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { emit rateChanged(static_cast<double>(value) / sliderScale); });
    sliderRow->addWidget(slider_, 1);
    auto* fast = mainview::makeLabel(rate, QString::fromUtf8("快"), mainview::TextStyle::caption2,
                                     mainview::Level::secondary);
    fast->setWordWrap(false);
    sliderRow->addWidget(fast);
    sliderRow->addStretch(0);
    rateColumn->addLayout(sliderRow);
    card->addRow(rate);
    card->addDivider();
    card->addRow(new DetailRow(QString::fromUtf8("更多音色"),
                               QString::fromUtf8("用包管理器安装 MBROLA 音色（如 mbrola-en1），"
                                                 "espeak-ng 会一并使用"),
                               nullptr));
    column->addWidget(card);
}

// Swaps the label for the button so that one of the two shows at a time. It hides the label's
// parent row rather than the label, which keeps the tick icon in step with the text.
void SystemVoiceDetailView::setActive(bool active) {
    active_->parentWidget()->setVisible(active);
    activate_->setVisible(!active);
}

// Moves the handle without emitting rateChanged: the blocker silences the slider until the
// function returns, while the slider still repaints. The value is rounded to a thousandth and then
// clamped by the slider, so 0.4567 is kept as 0.457 and 0.8 as 0.65. A caller that needs the value
// in effect should read rate() afterwards.
void SystemVoiceDetailView::setRate(double rate) {
    const QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(std::lround(rate * sliderScale)));
}

double SystemVoiceDetailView::rate() const {
    return static_cast<double>(slider_->value()) / sliderScale;
}

} // namespace quillora::app
