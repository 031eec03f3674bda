/*
 * Builds the form once in the constructor, then reads its fields back when they are needed. A
 * change to the name or the template runs refreshValidity(), which switches the primary button on
 * or off; a click on a segment goes through setBinding(), which stores the engine kind. The
 * primary button runs submit(), which hands the fields to the callback as a Create or an Update;
 * cancel hands over an empty optional. Whether an action was given at construction decides between
 * the two results and never changes afterwards.
 */
#include "app/UI/Actions/AIActionEditorView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "core/Actions/AIActionForm.hpp"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

namespace {

// The position in allEngineBindings is also the slot in bindings_. A value missing from the list
// yields 0, so bindingButton() falls back to the first segment instead of indexing out of range.
std::size_t indexOf(AIAction::EngineBinding binding) {
    for (std::size_t i = 0; i < AIAction::allEngineBindings.size(); ++i)
        if (AIAction::allEngineBindings[i] == binding) return i;
    return 0;
}

// The length comes from the view, so the text need not be null-terminated.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

AIActionEditorView::AIActionEditorView(std::optional<AIAction> action, Done onDone, QWidget* parent)
    : QWidget(parent), action_(std::move(action)), onDone_(std::move(onDone)) {
    setObjectName("actionEditor");
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    title_ =
        new QLabel(isEditing() ? QStringLiteral("编辑动作") : QStringLiteral("新建动作"), this);
    title_->setFont(fontFor(this, TextStyle::body, true));
    layout->addWidget(title_);

    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("名称（如：解释这段代码）"));
    layout->addWidget(name_);

    icon_ = new QLineEdit(this);
    icon_->setPlaceholderText(QStringLiteral("图标名（可留 sparkles）"));
    layout->addWidget(icon_);

    // The engine picker: three segments, exactly one checked.
    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(0);
    auto* pickerTitle = new QLabel(QStringLiteral("执行引擎"), this);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addSpacing(8);
    auto* group = new QButtonGroup(this);
    // Checking one segment unchecks the others, so setBinding() only has to check the new one.
    group->setExclusive(true);
    // Fills one slot of bindings_ per engine kind. The array has a fixed size of three, so it must
    // grow together with allEngineBindings.
    for (std::size_t i = 0; i < AIAction::allEngineBindings.size(); ++i) {
        const AIAction::EngineBinding binding = AIAction::allEngineBindings[i];
        auto* segment = new QPushButton(text(label(binding)), this);
        segment->setCheckable(true);
        // Tab reaches the segments, but a click on one leaves the keyboard focus in the field
        // being edited.
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setObjectName(QString::fromUtf8(toRaw(binding).data()));
        // One look for the chosen segment whatever the style draws for a checked button.
        segment->setStyleSheet(QStringLiteral(
            "QPushButton { padding: 3px 8px; }"
            "QPushButton:checked { background: palette(highlight); "
            "color: palette(highlighted-text); border: 1px solid palette(highlight); }"));
        group->addButton(segment);
        pickerRow->addWidget(segment, 1);
        bindings_[i] = segment;
        // clicked reports user clicks and not setChecked(), so setBinding() can check the button
        // without calling itself again.
        connect(segment, &QPushButton::clicked, this, [this, binding] { setBinding(binding); });
    }
    layout->addLayout(pickerRow);

    auto* help = makeLabel(this,
                           QStringLiteral("Prompt 模板（支持 {{text}} / {{source_lang}} / "
                                          "{{target_lang}}，必须包含 {{text}}）"),
                           TextStyle::caption, Level::secondary);
    layout->addWidget(help);

    template_ = new QPlainTextEdit(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF() is -1 for a font sized in pixels; 10 points stand in then.
    mono.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : 10.0);
    template_->setFont(mono);
    template_->setMinimumHeight(minimumTemplateHeight);
    // Tab moves on to the next widget instead of typing a tab into the template.
    template_->setTabChangesFocus(true);
    template_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); "
                                            "border-radius: 6px; padding: 2px; }"));
    layout->addWidget(template_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    primary_ = new QPushButton(isEditing() ? QStringLiteral("保存") : QStringLiteral("创建"), this);
    // Prominent, but not a default button: Return in the fields does nothing.
    primary_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    primary_->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); "
        "border-radius: 5px; padding: 4px 14px; }"
        "QPushButton:disabled { background: palette(midlight); color: palette(mid); }"));
    buttons->addWidget(cancel_);
    buttons->addWidget(primary_);
    layout->addLayout(buttons);

    // A new action starts from the defaults; an edited one shows its own values.
    if (action_) {
        name_->setText(QString::fromStdString(action_->name));
        icon_->setText(QString::fromStdString(action_->systemIcon));
        template_->setPlainText(QString::fromStdString(action_->promptTemplate));
        setBinding(action_->engineBinding);
    } else {
        // The name stays empty here, so a new form starts with its primary button disabled.
        icon_->setText(text(AIActionForm::defaultIcon));
        template_->setPlainText(text(AIActionForm::defaultTemplate));
        setBinding(AIAction::EngineBinding::auto_);
    }

    // Connected after the fields are filled, so filling them triggers no checks. The icon and the
    // engine have no part in validity and need no connection.
    connect(name_, &QLineEdit::textChanged, this, &AIActionEditorView::refreshValidity);
    connect(template_, &QPlainTextEdit::textChanged, this, &AIActionEditorView::refreshValidity);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onDone_) onDone_(std::nullopt);
    });
    connect(primary_, &QPushButton::clicked, this, &AIActionEditorView::submit);
    // Sets the button's first state, since no change signal has reached it yet.
    refreshValidity();
}

QPushButton* AIActionEditorView::bindingButton(AIAction::EngineBinding binding) const {
    return bindings_[indexOf(binding)];
}

// Needs bindings_ to be filled. After a click the segment is already checked and setChecked()
// changes nothing; the constructor's call relies on it to show the choice.
void AIActionEditorView::setBinding(AIAction::EngineBinding binding) {
    binding_ = binding;
    bindingButton(binding)->setChecked(true);
}

bool AIActionEditorView::isValid() const {
    return AIActionForm::isValid(name_->text().toStdString(),
                                 template_->toPlainText().toStdString());
}

void AIActionEditorView::refreshValidity() {
    primary_->setEnabled(isValid());
}

void AIActionEditorView::submit() {
    // Repeats the check behind the button's enabled state, so an invalid form is not handed on
    // whatever that state is.
    if (!isValid() || !onDone_) return;
    const std::string name = AIActionForm::trimmedName(name_->text().toStdString());
    // The icon and the template go on exactly as typed.
    const std::string icon = icon_->text().toStdString();
    const std::string promptTemplate = template_->toPlainText().toStdString();
    if (action_) {
        // The identifier and the built-in flag come from the original action. The values are
        // positional and several are strings, so swapping two would still compile.
        AIAction updated{action_->id, name, icon, promptTemplate, binding_, action_->isBuiltin};
        // The palette closes this form from within the callback, so nothing after the call may
        // rely on the form still being open.
        onDone_(Result{Update{std::move(updated)}});
    } else {
        onDone_(Result{Create{name, icon, promptTemplate, binding_}});
    }
}

} // namespace quillora::app
