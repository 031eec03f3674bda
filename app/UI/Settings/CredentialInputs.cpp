/*
 * Holds the pieces of one stored credential in masked inputs and locks them while the stored value
 * is unknown. setFields(), setReading() and setUnreadable() all end in showStored(), the one place
 * that switches between the three states and updates inputs, reveal buttons and status line
 * together. A change of state is announced with storedChanged(), which the service pane uses to
 * update its verify button. The reread button only emits rereadRequested(); the reading itself is
 * done by the listener.
 */
#include "app/UI/Settings/CredentialInputs.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/CloudServiceDetailView.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::qs;

namespace {

// "eye" while masked, "eye slashed" while shown, with the tooltips "显示" and "隐藏".
QToolButton* makeRevealButton(QLineEdit* input, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("revealButton"));
    button->setAutoRaise(true);
    button->setCheckable(true);
    // Sets echo mode, icon, tooltip and accessible name in one go so they cannot disagree. The
    // icon and tooltip name what the next press does, not the present state.
    auto show = [button, input](bool revealed) {
        input->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
        button->setIcon(icons::icon(revealed ? icons::Symbol::conceal : icons::Symbol::visible));
        button->setToolTip(QString::fromUtf8(revealed ? "隐藏" : "显示"));
        button->setAccessibleName(button->toolTip());
    };
    // toggled fires only on a change, so the masked look has to be applied once by hand.
    show(false);
    QObject::connect(button, &QToolButton::toggled, button, show);
    return button;
}

} // namespace

// The labels fix the number of inputs for the widget's lifetime. No labels means no inputs, and
// every piece is then kept in surplus_.
CredentialInputs::CredentialInputs(const std::vector<std::string>& labels, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("credentialInputs"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const std::string& label : labels) {
        auto* block = new QVBoxLayout;
        block->setSpacing(3);
        QLabel* caption = mainview::makeLabel(this, qs(label), mainview::TextStyle::caption,
                                              mainview::Level::secondary);
        caption->setWordWrap(false);
        block->addWidget(caption);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* input = new QLineEdit(this);
        input->setObjectName(QStringLiteral("credentialInput"));
        input->setAccessibleName(qs(label));
        input->setEchoMode(QLineEdit::Password);
        // Keep the secret out of any input method's memory.
        input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                   Qt::ImhSensitiveData);
        row->addWidget(input, 1);
        QToolButton* reveal = makeRevealButton(input, this);
        row->addWidget(reveal);
        block->addLayout(row);
        column->addLayout(block);
        // Both lists grow together, so one index finds the input and the reveal button of the same
        // label.
        inputs_.push_back(input);
        reveals_.push_back(reveal);
    }

    // The keyring's state, in the style of a verify row's status line.
    statusRow_ = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    statusIcon_ = new QLabel(statusRow_);
    statusIcon_->setFixedSize(14, 14);
    statusText_ = mainview::makeLabel(statusRow_, {}, mainview::TextStyle::caption,
                                      mainview::Level::secondary);
    statusText_->setObjectName(QStringLiteral("storedCredentialStatus"));
    statusText_->setWordWrap(true);
    status->addWidget(statusIcon_, 0, Qt::AlignTop);
    status->addWidget(statusText_, 1);
    reread_ = new QPushButton(QString::fromUtf8("重新读取"), statusRow_);
    reread_->setObjectName(QStringLiteral("rereadCredentialButton"));
    reread_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(reread_, &QPushButton::clicked, this, &CredentialInputs::rereadRequested);
    status->addWidget(reread_, 0, Qt::AlignTop);
    column->addWidget(statusRow_);
    // stored_ already starts as read, so this hides the status row without emitting
    // storedChanged().
    showStored(Stored::read, {});
}

// Example with two labels: {"a", "b", "c"} puts a and b in the inputs and c in surplus_. surplus_
// is emptied first so that pieces from an earlier call do not pile up.
void CredentialInputs::setFields(const std::vector<std::string>& fields) {
    surplus_.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < inputs_.size())
            inputs_[i]->setText(qs(fields[i]));
        else
            surplus_.push_back(fields[i]);
    }
    // Comes after the filling, so a listener to storedChanged() already finds the new values in
    // fields().
    showStored(Stored::read, {});
}

// Clears whatever was typed or shown before, so call it when a read really starts.
void CredentialInputs::setReading() {
    showStored(Stored::reading, {});
}

// The message ends up in the status line as plain text, with the reread button beside it.
void CredentialInputs::setUnreadable(const std::string& message) {
    showStored(Stored::unreadable, message);
}

// Every change of state passes through here. Only the move to read leaves the inputs' text alone,
// because setFields() has just filled them.
void CredentialInputs::showStored(Stored stored, const std::string& message) {
    // Compared before stored_ is overwritten; the signal waits until the end, when all widgets
    // match the new state.
    const bool changed = stored != stored_;
    stored_ = stored;
    const bool known = stored == Stored::read;
    if (!known) {
        // Nothing typed or shown before stands for the stored value.
        surplus_.clear();
        for (QLineEdit* input : inputs_)
            input->clear();
    }
    const QString placeholder = stored == Stored::reading ? QString::fromUtf8("正在读取密钥环…")
                                : stored == Stored::unreadable ? QString::fromUtf8("未能读取")
                                                               : QString();
    // Locked read-only, not disabled: a disabled field's word and edge fade into the dark theme,
    // and this one says why it holds nothing. It takes no focus, so nothing can be typed.
    for (QLineEdit* input : inputs_) {
        // A new focus policy does not take away focus an input already has, so it is dropped
        // explicitly.
        if (!known && input->hasFocus()) input->clearFocus();
        input->setReadOnly(!known);
        input->setFocusPolicy(known ? Qt::StrongFocus : Qt::NoFocus);
        input->setPlaceholderText(placeholder);
    }
    // Locked along with the inputs, which hold nothing to reveal.
    for (QToolButton* reveal : reveals_)
        reveal->setEnabled(known);
    statusRow_->setVisible(!known);
    reread_->setVisible(stored == Stored::unreadable);
    // Unreadable maps to failed and shows the message, reading maps to testing and shows the
    // waiting line, and read maps to idle with an empty line.
    showVerifyStatus(statusIcon_, statusText_,
                     {stored == Stored::unreadable ? VerifyStatus::Kind::failed
                      : known                      ? VerifyStatus::Kind::idle
                                                   : VerifyStatus::Kind::testing,
                      message},
                     {}, QString::fromUtf8("正在读取密钥环…"));
    // Repeating a state is silent: a second setFields() in a row replaces the values but emits
    // nothing.
    if (changed) emit storedChanged();
}

// Undoes the split made by setFields(). With two labels and {"a", "b", "c"} stored, changing b to
// x gives {"a", "x", "c"}, so the unseen piece survives a save.
std::vector<std::string> CredentialInputs::fields() const {
    std::vector<std::string> out;
    for (QLineEdit* input : inputs_)
        out.push_back(input->text().toStdString());
    out.insert(out.end(), surplus_.begin(), surplus_.end());
    return out;
}

// The size is cast to int so that a negative index is compared as negative and not as a huge
// unsigned number.
QLineEdit* CredentialInputs::input(int index) const {
    return index >= 0 && index < static_cast<int>(inputs_.size()) ? inputs_[index] : nullptr;
}

// Uses the same index as input().
QToolButton* CredentialInputs::revealButton(int index) const {
    return index >= 0 && index < static_cast<int>(reveals_.size()) ? reveals_[index] : nullptr;
}

} // namespace quillora::app
