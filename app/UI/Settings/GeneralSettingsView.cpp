/*
 * Builds a settings pane out of form sections and acts only as a go-between: setters push stored
 * values into the widgets, and signals carry the user's edits out, with nothing saved here. The
 * constructor creates the widgets and wires them last, so filling the pickers reports nothing.
 * After that the owner calls the setters, typically in answer to the signal sent at each show. The
 * two directions stay apart because the wiring listens to signals Qt sends for user input alone,
 * and most setters also block the widget's signals while they write.
 */
#include "app/UI/Settings/GeneralSettingsView.hpp"

#include "app/UI/Components/SettingHelpButton.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::FormSection;
using settingsform::qs;

namespace {

// The titles are UTF-8 bytes, so callers must convert with QString::fromUtf8. The switch has no
// default, which lets the compiler warn when an enumerator is added without a title; a value
// outside the enum gives an empty string.
const char* appearanceTitle(AppSettings::Appearance appearance) {
    switch (appearance) {
    case AppSettings::Appearance::system:
        return "跟随系统";
    case AppSettings::Appearance::light:
        return "浅色";
    case AppSettings::Appearance::dark:
        return "深色";
    }
    return "";
}

// One segment of a segmented picker: the chosen segment is filled with the accent colour, the
// others with the button colour, all from the palette at each paint, so a theme change shows.
class SegmentButton final : public QPushButton {
public:
    // Position in the row, which decides the corners that stay round: the left pair for first, the
    // right pair for last, none for middle.
    enum class Place { first, middle, last };
    SegmentButton(const QString& text, Place place, QWidget* parent)
        : QPushButton(text, parent), place_(place) {
        setCheckable(true);
        setMinimumHeight(26);
    }

protected:
    // Replaces the style's painting entirely, so the pressed, checked and focused looks exist only
    // because they are drawn here. Order matters: fill, edge, text, then the focus ring on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        // Half a pixel in on each side, so the 1-wide edge, centred on the path, falls on whole
        // pixels inside the widget. A 100 by 26 button gets a box from (0.5, 0.5) to (99.5, 25.5).
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        constexpr qreal radius = 6;
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        // Only the outer ends are rounded: square off the inner sides.
        QPainterPath square;
        // Each rectangle covers one half of the box, and the union fills in that half's round
        // corners. With a box 99 wide, the last segment squares its left 49.5; a middle one gets
        // both halves and becomes a plain rectangle.
        if (place_ != Place::first) square.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
        if (place_ != Place::last) square.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
        path = path.united(square);
        const bool chosen = isChecked();
        QColor fill = chosen ? colours.color(QPalette::Highlight) : colours.color(QPalette::Button);
        if (isDown() && !chosen) fill = fill.darker(110);
        painter.fillPath(path, fill);
        QColor edge = colours.color(QPalette::WindowText);
        // A faint version of the text colour, so the edge contrasts with the background in light
        // and dark palettes alike.
        edge.setAlphaF(0.25f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(path);
        painter.setPen(colours.color(chosen ? QPalette::HighlightedText : QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            QColor ring = colours.color(QPalette::Highlight);
            ring.setAlphaF(0.6f);
            painter.setPen(QPen(ring, 2));
            painter.drawPath(path);
        }
    }

private:
    Place place_;
};

// findData gives -1 for an unknown code, and setting index -1 clears the selection. The blocker
// keeps currentIndexChanged from reaching listeners and lifts on return.
void selectCode(QComboBox* picker, const std::string& code) {
    const QSignalBlocker quiet(picker);
    picker->setCurrentIndex(picker->findData(qs(code)));
}

} // namespace

GeneralSettingsView::GeneralSettingsView(const std::vector<std::string>& storageFaults,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("generalSettings"));
    const settingsform::FormPage page = settingsform::makeFormPage(this);

    // Built only when there is something to report, so storageWarning_ stays null otherwise and
    // users of its getter must check.
    if (!storageFaults.empty()) {
        auto* section = new FormSection({}, this);
        section->addRow(settingsform::warningRow(QString::fromUtf8(
            "本地存储异常，以下功能暂不可用（重启 App 可能恢复；持续出现请反馈）")));
        for (const std::string& fault : storageFaults)
            section->addCaption(qs(fault));
        storageWarning_ = section;
        page.column->addWidget(section);
    }
    {
        // A store on a full disk or a read-only mount lists what it holds, and keeps no change
        // until its file can be written again.
        auto* section = new FormSection({}, this);
        section->addRow(settingsform::warningRow(
            QString::fromUtf8("本地存储只读，以下内容的改动不会保存（磁盘已满或不可写入；可写入后，"
                              "下次改动即恢复保存）")));
        // Always built, with an empty caption, so setReadOnlyStores can fill and show it at any
        // later time.
        readOnlyStores_ = section->addCaption({});
        readOnlyWarning_ = section;
        section->hide();
        page.column->addWidget(section);
    }

    auto* general = new FormSection(QString::fromUtf8("常规"), this);
    launchAtLogin_ = new QCheckBox(QString::fromUtf8("开机自动启动"));
    general->addRow(launchAtLogin_);
    launchProblem_ = settingsform::captionLabel(
        QString::fromUtf8("无法更改开机自动启动（自启动文件写入或删除失败，详见日志）"));
    tone::apply(launchProblem_, tone::Tone::error);
    launchProblem_->hide();
    general->addRow(launchProblem_);

    auto* clipboardRow = new QWidget;
    auto* clipboardLayout = new QHBoxLayout(clipboardRow);
    clipboardLayout->setContentsMargins(0, 0, 0, 0);
    clipboardLayout->setSpacing(5);
    clipboard_ = new QCheckBox(QString::fromUtf8("监听剪贴板变化并自动翻译"), clipboardRow);
    clipboardHelp_ = new SettingHelpButton(
        QString::fromUtf8("剪贴板自动翻译"),
        {QString::fromUtf8("开启后，在任意应用里复制文本（Ctrl+"
                           "C），译文窗口自动弹出，无需快捷键、无需切换应用。"),
         QString::fromUtf8("适合集中阅读外文资料时开启，边复制边看译文。"),
         QString::fromUtf8(
             "译文的样式与划词翻译相同（完整主窗 / 紧凑小窗），在主窗口标题栏或小窗右上角切换。"),
         QString::fromUtf8("复制图片或空白内容不会触发；每次复制都会弹窗，日常建议按需开关。")},
        clipboardRow);
    clipboardLayout->addWidget(clipboard_);
    clipboardLayout->addWidget(clipboardHelp_, 0, Qt::AlignVCenter);
    clipboardLayout->addStretch(1);
    general->addRow(clipboardRow);

    // A segmented picker: three exclusive buttons side by side, at most 320 wide.
    auto* segments = new QWidget;
    segments->setMaximumWidth(320);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the one before.
    auto* group = new QButtonGroup(segments);
    for (AppSettings::Appearance appearance : AppSettings::allAppearances) {
        const auto place =
            appearance == AppSettings::allAppearances.front()  ? SegmentButton::Place::first
            : appearance == AppSettings::allAppearances.back() ? SegmentButton::Place::last
                                                               : SegmentButton::Place::middle;
        auto* button =
            new SegmentButton(QString::fromUtf8(appearanceTitle(appearance)), place, segments);
        // Focus comes by keyboard only, so a mouse click leaves no focus ring behind.
        button->setFocusPolicy(Qt::TabFocus);
        group->addButton(button);
        segmentLayout->addWidget(button);
        // appearanceButton and setAppearance look up with at(), which throws for a value not
        // entered here.
        appearanceButtons_[appearance] = button;
        // A click on the segment already chosen is sent too, so receivers may get the current
        // value again.
        connect(button, &QPushButton::clicked, this,
                [this, appearance] { emit appearanceChosen(appearance); });
    }
    general->addLabeledRow(QString::fromUtf8("主题"), segments);
    page.column->addWidget(general);

    auto* languages = new FormSection(QString::fromUtf8("默认语言"), this);
    source_ = new QComboBox;
    target_ = new QComboBox;
    for (const auto& [code, name] : MainTranslateView::languages()) {
        source_->addItem(qs(name), qs(code));
        // "auto" is offered as a source only; setting it as the target therefore leaves that
        // picker blank.
        if (code != "auto") target_->addItem(qs(name), qs(code));
    }
    for (QComboBox* picker : {source_, target_}) {
        picker->setMinimumWidth(160);
        // A combo box selects its first item when filled from empty. Clearing that keeps the pane
        // from showing a language nobody set.
        picker->setCurrentIndex(-1);
    }
    languages->addLabeledRow(QString::fromUtf8("源语言"), source_);
    languages->addLabeledRow(QString::fromUtf8("目标语言"), target_);
    page.column->addWidget(languages);
    page.column->addStretch(1);

    // The user's own actions only: clicked and activated are not sent for values set here.
    connect(launchAtLogin_, &QCheckBox::clicked, this, &GeneralSettingsView::launchAtLoginToggled);
    connect(clipboard_, &QCheckBox::clicked, this,
            &GeneralSettingsView::clipboardMonitoringToggled);
    // activated is also sent when the user picks the entry already selected. The code comes from
    // the item's data, not its visible name.
    connect(source_, &QComboBox::activated, this, [this](int index) {
        emit sourceLanguageChosen(source_->itemData(index).toString().toStdString());
    });
    connect(target_, &QComboBox::activated, this, [this](int index) {
        emit targetLanguageChosen(target_->itemData(index).toString().toStdString());
    });
}

QAbstractButton* GeneralSettingsView::appearanceButton(AppSettings::Appearance appearance) const {
    return appearanceButtons_.at(appearance);
}

void GeneralSettingsView::setLaunchAtLogin(bool on) {
    const QSignalBlocker quiet(launchAtLogin_);
    launchAtLogin_->setChecked(on);
}

void GeneralSettingsView::setLaunchAtLoginProblem(bool failed) {
    launchProblem_->setVisible(failed);
}

void GeneralSettingsView::setClipboardMonitoring(bool on) {
    const QSignalBlocker quiet(clipboard_);
    clipboard_->setChecked(on);
}

void GeneralSettingsView::setAppearance(AppSettings::Appearance appearance) {
    QAbstractButton* button = appearanceButtons_.at(appearance);
    // The group unchecks the previous segment by a direct call rather than through a signal, so
    // blocking this button does not disturb it.
    const QSignalBlocker quiet(button);
    button->setChecked(true);
}

void GeneralSettingsView::setSourceLanguage(const std::string& code) {
    selectCode(source_, code);
}

void GeneralSettingsView::setTargetLanguage(const std::string& code) {
    selectCode(target_, code);
}

void GeneralSettingsView::setReadOnlyStores(const std::vector<std::string>& stores) {
    QStringList lines;
    for (const std::string& store : stores)
        lines << qs(store);
    // One name per line in the order given; an empty list clears the text and hides the whole
    // section.
    readOnlyStores_->setText(lines.join(QLatin1Char('\n')));
    readOnlyWarning_->setVisible(!stores.empty());
}

// Qt also delivers this when a minimised window is restored, so appeared can come many times in
// the life of one pane.
void GeneralSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit appeared();
}

} // namespace quillora::app
