/*
 * Builds a settings page of titled sections and connects its controls to the owner. A user's click
 * leaves as a signal, while the owner's values come in through the setters, and the widgets
 * themselves are the only store of what is shown. Both status lines go through one helper, which
 * keeps text, tone and icon in step. The setters use the widgets without a null check, so the
 * constructor creates them before it calls one.
 */
#include "app/UI/Settings/PrivacySettingsView.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace quillora::app {

using settingsform::FormSection;

namespace {

// A state shown in green or in the secondary tone, with its icon in the same colour.
void showState(QLabel* icon, QLabel* text, icons::Symbol symbol, const QString& message,
               bool good) {
    text->setText(message);
    // The tone goes on before the icon is made, because the tint is read back from the label's
    // palette. In the other order the icon would keep the colour of the state before.
    tone::apply(text, good ? tone::Tone::success : tone::Tone::secondary);
    icon->setPixmap(
        icons::tinted(symbol, text->palette().color(QPalette::WindowText)).pixmap(16, 16));
}

} // namespace

PrivacySettingsView::PrivacySettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacySettings"));
    const settingsform::FormPage page = settingsform::makeFormPage(this);

    auto* privacy = new FormSection(QString::fromUtf8("隐私模式"), this);
    privacy_ = new QCheckBox(QString::fromUtf8("仅本地处理，彻底不联网"));
    privacy->addRow(privacy_);
    privacy->addCaption(
        QString::fromUtf8("开启后所有云端引擎被禁用、网络请求一律拦截，可点「验证断网」确认。"));
    auto* testRow = new QWidget;
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    selfTest_ = new QPushButton(QString::fromUtf8("验证断网"), testRow);
    testLayout->addWidget(selfTest_);
    testLayout->addStretch(1);
    // Both label pointers are null until this call fills them in through its arguments, so the
    // font can be set only after it.
    QWidget* count = settingsform::iconTextRow(blockedIcon_, blocked_, testRow);
    blocked_->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
    testLayout->addWidget(count);
    privacy->addRow(testRow);
    page.column->addWidget(privacy);

    auto* cloud = new FormSection(QString::fromUtf8("云端引擎"), this);
    confirm_ = new QCheckBox(QString::fromUtf8("使用云端引擎前先确认"));
    cloud->addRow(confirm_);
    cloud->addCaption(QString::fromUtf8("开启后，首次把文本发送到云端服务前会弹窗确认；确认时可选"
                                        "「不再提醒」。本地引擎不受影响。"));
    page.column->addWidget(cloud);

    auto* permissions = new FormSection(QString::fromUtf8("权限"), this);
    auto* accessRow = new QWidget;
    auto* accessLayout = new QHBoxLayout(accessRow);
    accessLayout->setContentsMargins(0, 0, 0, 0);
    accessLayout->addWidget(
        settingsform::iconTextRow(accessibilityIcon_, accessibility_, accessRow));
    accessLayout->addStretch(1);
    refresh_ = new QPushButton(QString::fromUtf8("刷新"), accessRow);
    accessLayout->addWidget(refresh_);
    permissions->addRow(accessRow);
    // The caption starts empty and hidden, and its pointer is kept so that setAccessibility can
    // fill and show it later.
    accessibilityReason_ = permissions->addCaption({});
    accessibilityReason_->hide();
    page.column->addWidget(permissions);
    page.column->addStretch(1);

    // Gives the count line its text, tone and icon before any self-test has run.
    setBlockedCount(0);
    // Connected to clicked, not toggled: setChecked never emits clicked, so a value pushed in by a
    // setter cannot return to the owner as a user's choice.
    connect(privacy_, &QCheckBox::clicked, this, &PrivacySettingsView::privacyModeToggled);
    connect(selfTest_, &QPushButton::clicked, this, &PrivacySettingsView::selfTestRequested);
    connect(confirm_, &QCheckBox::clicked, this, &PrivacySettingsView::confirmBeforeCloudToggled);
    connect(refresh_, &QPushButton::clicked, this,
            &PrivacySettingsView::accessibilityRefreshRequested);
}

void PrivacySettingsView::setPrivacyMode(bool on) {
    const QSignalBlocker quiet(privacy_);
    privacy_->setChecked(on);
}

void PrivacySettingsView::setSelfTestEnabled(bool enabled) {
    selfTest_->setEnabled(enabled);
}

void PrivacySettingsView::setBlockedCount(std::int64_t count) {
    const QString text = QString::fromUtf8("已拦截 ") + QString::number(count);
    // A count of 3 gives "已拦截 3" in the success tone; 0, and equally a negative number, takes the
    // secondary one.
    if (count >= 1)
        showState(blockedIcon_, blocked_, icons::Symbol::privacy, text, true);
    else
        showState(blockedIcon_, blocked_, icons::Symbol::privacy, text, false);
}

void PrivacySettingsView::setConfirmBeforeCloud(bool on) {
    const QSignalBlocker quiet(confirm_);
    confirm_->setChecked(on);
}

void PrivacySettingsView::setAccessibility(bool trusted, const std::string& reason) {
    if (trusted)
        showState(accessibilityIcon_, accessibility_, icons::Symbol::done,
                  QString::fromUtf8("取词可用：X11 会话下读取选中文本无需授权"), true);
    else
        showState(accessibilityIcon_, accessibility_, icons::Symbol::unavailable,
                  QString::fromUtf8("取词不可用：需要 X11 会话（含 XTest 扩展）"), false);
    accessibilityReason_->setText(QString::fromStdString(reason));
    // Visibility follows the text alone, not `trusted`: a reason passed with a trusted session
    // would still be shown, and an empty one leaves no blank line.
    accessibilityReason_->setVisible(!reason.empty());
}

void PrivacySettingsView::showEvent(QShowEvent* event) {
    // Runs at every show, not just the first, so the owner can bring the values up to date each
    // time the page comes back.
    QWidget::showEvent(event);
    emit appeared();
}

} // namespace quillora::app
