#include "app/UI/Settings/CredentialInputs.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
    auto show = [button, input](bool revealed) {
        input->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
        button->setIcon(icons::icon(revealed ? icons::Symbol::conceal : icons::Symbol::visible));
        button->setToolTip(QString::fromUtf8(revealed ? "隐藏" : "显示"));
        button->setAccessibleName(button->toolTip());
    };
    show(false);
    QObject::connect(button, &QToolButton::toggled, button, show);
    return button;
}

} // namespace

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
        inputs_.push_back(input);
        reveals_.push_back(reveal);
    }
}

void CredentialInputs::setFields(const std::vector<std::string>& fields) {
    surplus_.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < inputs_.size())
            inputs_[i]->setText(qs(fields[i]));
        else
            surplus_.push_back(fields[i]);
    }
}

std::vector<std::string> CredentialInputs::fields() const {
    std::vector<std::string> out;
    for (QLineEdit* input : inputs_)
        out.push_back(input->text().toStdString());
    out.insert(out.end(), surplus_.begin(), surplus_.end());
    return out;
}

QLineEdit* CredentialInputs::input(int index) const {
    return index >= 0 && index < static_cast<int>(inputs_.size()) ? inputs_[index] : nullptr;
}

QToolButton* CredentialInputs::revealButton(int index) const {
    return index >= 0 && index < static_cast<int>(reveals_.size()) ? reveals_[index] : nullptr;
}

} // namespace quillora::app
