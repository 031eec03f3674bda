/*
 * Lays out the shortcuts pane and turns clicks, picks and recordings into signals, without storing
 * or registering anything itself. The setters work the other way and bring the controls to given
 * values. User input is taken from clicked and activated, which programmatic changes do not emit,
 * so a setter's update does not return as a user's choice. The rows_ map ties each action to its
 * recorder, clear button and problem label, and both the signals and the setters go by that
 * action.
 */
#include "app/UI/Settings/ShortcutsSettingsView.hpp"

#include "app/UI/Components/HotkeyRecorder.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::FormSection;
using settingsform::qs;

namespace {

// A row of `label` and `control` inside a plain container (not a section).
QWidget* labeledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    layout->addWidget(text);
    layout->addStretch(1);
    // The combo boxes are created without a parent; from here the row owns them and deletes them.
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

void selectData(QComboBox* picker, const QVariant& value) {
    const QSignalBlocker quiet(picker);
    // A value that is not in the list gives index -1 and an empty picker. For the interval picker
    // 350 selects the second entry, while 300 would select none.
    picker->setCurrentIndex(picker->findData(value));
}

} // namespace

ShortcutsSettingsView::ShortcutsSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shortcutsSettings"));
    const settingsform::FormPage page = settingsform::makeFormPage(this);
    scroll_ = page.scroll;

    auto* gesture = new FormSection(QString::fromUtf8("手势"), this);
    gesture_ = new QCheckBox(QString::fromUtf8("双击修饰键触发划词翻译"));
    gesture->addRow(gesture_);
    // The modifier, the interval and the hint share one container, so the gesture switch can show
    // or hide them together.
    gestureDetails_ = new QWidget;
    auto* details = new QVBoxLayout(gestureDetails_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(6);
    modifier_ = new QComboBox;
    // The enum value travels as an int in the item data, and the activated handler casts it back.
    // Texts and list order can therefore change without affecting what is announced.
    for (auto modifier : ModifierDoubleTapDetector::allModifiers)
        modifier_->addItem(qs(label(modifier)), static_cast<int>(modifier));
    interval_ = new QComboBox;
    // Stored as qint64, the same type that setGesture looks up and that the handler reads back. A
    // new choice needs only another item here.
    interval_->addItem(QString::fromUtf8("灵敏（250ms）"), qint64(250));
    interval_->addItem(QString::fromUtf8("标准（350ms）"), qint64(350));
    interval_->addItem(QString::fromUtf8("宽松（500ms）"), qint64(500));
    details->addWidget(labeledRow(QString::fromUtf8("修饰键"), modifier_, gestureDetails_));
    details->addWidget(labeledRow(QString::fromUtf8("判定间隔"), interval_, gestureDetails_));
    details->addWidget(settingsform::captionLabel(
        QString::fromUtf8(
            "按住修饰键打组合键（如 Alt+C）或夹杂其它按键不会误触发；需在 X11 会话下使用。"),
        gestureDetails_));
    gesture->addRow(gestureDetails_);
    page.column->addWidget(gesture);

    auto* tray = new FormSection(QString::fromUtf8("托盘图标"), this);
    click_ = new QComboBox;
    for (auto action : AppSettings::allMenuBarClickActions)
        click_->addItem(qs(label(action)), static_cast<int>(action));
    tray->addLabeledRow(QString::fromUtf8("左键点击行为"), click_);
    tray->addCaption(QString::fromUtf8("右键（或 Ctrl+左键）始终显示菜单。"));
    page.column->addWidget(tray);

    auto* keys = new FormSection(QString::fromUtf8("全局快捷键（在任意 App 中生效）"), this);
    // Starts empty and hidden; setUnavailable fills it when hot keys as a whole cannot work,
    // whereas a single key's trouble goes to its own row.
    unavailable_ = keys->addCaption({});
    tone::apply(unavailable_, tone::Tone::error);
    unavailable_->hide();
    for (HotkeyAction action : allHotkeyActions) {
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(qs(title(action)), row));
        line->addStretch(1);
        // This creates the action's entry. The setters walk rows_, so an action without an entry
        // here would never be updated.
        Row& r = rows_[action];
        r.recorder = new HotkeyRecorder(row);
        r.recorder->setFixedSize(150, 24);
        line->addWidget(r.recorder);
        r.clear = new QToolButton(row);
        r.clear->setAutoRaise(true);
        r.clear->setIcon(icons::icon(icons::Symbol::clear));
        r.clear->setToolTip(QString::fromUtf8("清除"));
        r.clear->setFixedSize(22, 22);
        // A click leaves the keyboard focus where it is, and the Tab key passes over the button
        // from one recorder to the next.
        r.clear->setFocusPolicy(Qt::NoFocus);
        // Keeps its place while hidden, so the recorders stay in one column.
        QSizePolicy keep = r.clear->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        r.clear->setSizePolicy(keep);
        line->addWidget(r.clear);
        // The line layout was made without a parent; the column takes ownership of it here.
        column->addLayout(line);
        // Hidden until setProblems has a text for this action, so a row without trouble takes no
        // extra height.
        r.problem = settingsform::captionLabel({}, row);
        tone::apply(r.problem, tone::Tone::error);
        r.problem->setAlignment(Qt::AlignRight);
        r.problem->hide();
        column->addWidget(r.problem);
        keys->addRow(row);

        // The recorder does not know which action it serves, so the handler adds it. The action is
        // captured by value because the loop variable and r end with this pass.
        connect(r.recorder, &HotkeyRecorder::comboRecorded, this,
                [this, action](const std::optional<KeyCombo>& combo) {
                    emit comboRecorded(action, combo);
                });
        // Passed on without the action: the refusal text goes to the one message row below the
        // list.
        connect(r.recorder, &HotkeyRecorder::comboRefused, this,
                &ShortcutsSettingsView::comboRefused);
        // Recorders share this signal, and it does not say which of them started or stopped.
        connect(r.recorder, &HotkeyRecorder::recordingChanged, this,
                &ShortcutsSettingsView::recordingChanged);
        connect(r.clear, &QToolButton::clicked, this,
                [this, action] { emit clearRequested(action); });
    }
    page.column->addWidget(keys);

    // One row serves conflicts and refusals alike. messageText_ receives the inner label, so the
    // text can change while message_ shows or hides the whole row.
    message_ = settingsform::warningRow({}, &messageText_, this);
    message_->hide();
    page.column->addWidget(message_);

    auto* resetSection = new FormSection({}, this);
    auto* resetRow = new QWidget;
    auto* resetLayout = new QHBoxLayout(resetRow);
    resetLayout->setContentsMargins(0, 0, 0, 0);
    reset_ = new QPushButton(QString::fromUtf8("恢复默认快捷键"), resetRow);
    resetLayout->addWidget(reset_);
    resetLayout->addStretch(1);
    resetSection->addRow(resetRow);
    page.column->addWidget(resetSection);
    // The stretch takes up spare height below the last section, so the sections stay together at
    // the top.
    page.column->addStretch(1);

    // clicked, unlike toggled, is emitted only for a user's action. The details follow at once,
    // without waiting for the setting to be written and shown again.
    connect(gesture_, &QCheckBox::clicked, this, [this](bool on) {
        gestureDetails_->setVisible(on);
        emit gestureEnabledToggled(on);
    });
    // activated comes even when the user picks the entry that is already current, so the same
    // value can be announced again.
    connect(modifier_, &QComboBox::activated, this, [this](int index) {
        emit gestureModifierChosen(
            static_cast<ModifierDoubleTapDetector::Modifier>(modifier_->itemData(index).toInt()));
    });
    connect(interval_, &QComboBox::activated, this, [this](int index) {
        emit gestureIntervalChosen(interval_->itemData(index).toLongLong());
    });
    connect(click_, &QComboBox::activated, this, [this](int index) {
        emit clickActionChosen(
            static_cast<AppSettings::MenuBarClickAction>(click_->itemData(index).toInt()));
    });
    connect(reset_, &QPushButton::clicked, this, &ShortcutsSettingsView::resetRequested);
}

// The recorders are deleted by the base class, after this body has run and rows_ is gone, so the
// connections must be cut here. The end of such a recording is then not announced; the presenter's
// destructor gives the keys back on its own.
ShortcutsSettingsView::~ShortcutsSettingsView() {
    // A recorder that is recording ends when it goes; that must not reach this half-destroyed
    // view.
    for (auto& [action, row] : rows_)
        QObject::disconnect(row.recorder, nullptr, this, nullptr);
}

void ShortcutsSettingsView::setGesture(bool enabled, ModifierDoubleTapDetector::Modifier modifier,
                                       std::int64_t intervalMs) {
    {
        // setChecked emits toggled when the state changes; blocking it keeps a value shown by the
        // program from looking like a change.
        const QSignalBlocker quiet(gesture_);
        gesture_->setChecked(enabled);
    }
    // Needed here because setChecked does not run the clicked handler that otherwise shows or
    // hides the details.
    gestureDetails_->setVisible(enabled);
    selectData(modifier_, static_cast<int>(modifier));
    selectData(interval_, qint64(intervalMs));
}

void ShortcutsSettingsView::setClickAction(AppSettings::MenuBarClickAction action) {
    selectData(click_, static_cast<int>(action));
}

// Goes over the rows and not the map, so an action missing from the map is cleared as well: its
// recorder gets no combination and its clear button disappears.
void ShortcutsSettingsView::setMapping(const HotkeyMap& mapping) {
    for (auto& [action, row] : rows_) {
        const auto found = mapping.find(action);
        const std::optional<KeyCombo> combo =
            found == mapping.end() ? std::nullopt : std::optional<KeyCombo>(found->second);
        // A recorder that is recording keeps its "按下快捷键…" until it ends.
        if (!row.recorder->isRecording()) row.recorder->setCombo(combo);
        // Updated even while the recorder is recording, since the button reflects the given map
        // and not the key being pressed.
        row.clear->setVisible(combo.has_value());
    }
}

// The map describes the complete state: a row whose action is absent loses its earlier problem.
// With one entry, that row shows its text and the others are emptied and hidden.
void ShortcutsSettingsView::setProblems(const std::map<HotkeyAction, std::string>& problems) {
    for (auto& [action, row] : rows_) {
        const auto found = problems.find(action);
        row.problem->setVisible(found != problems.end());
        row.problem->setText(found == problems.end() ? QString() : qs(found->second));
    }
}

// Having no reason means hot keys are available, so the caption is emptied and hidden again.
void ShortcutsSettingsView::setUnavailable(const std::optional<std::string>& reason) {
    unavailable_->setVisible(reason.has_value());
    unavailable_->setText(reason ? qs(*reason) : QString());
}

// An empty message hides the row and leaves the scroll position alone. The delayed scroll has
// message_ as its context, so it is dropped if the pane is deleted before the event loop gets to
// it.
void ShortcutsSettingsView::setMessage(const QString& message) {
    messageText_->setText(message);
    message_->setVisible(!message.isEmpty());
    // The message stands below the list of keys; the user is looking at a row above it. It is
    // scrolled to once the column has been laid out with it: before that it has no place yet.
    if (!message.isEmpty())
        QTimer::singleShot(0, message_, [this] { scroll_->ensureWidgetVisible(message_); });
}

// Emitted on each show and not just the first, so the presenter reads the settings again whenever
// the pane comes back.
void ShortcutsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit appeared();
}

} // namespace quillora::app
