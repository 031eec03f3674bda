/*
 * Builds the glossary and persona pane as one scrolling form and turns what the user does in it
 * into signals. The constructor creates the widgets, connects them, and last puts the pane into
 * its unread state, which the first setTerms() ends. Choices leave through the signals, and what
 * to show comes back through the setters; nothing is stored here. The Add button's enabled state
 * doubles as the test for whether a term may be requested, so it has to follow the source and
 * target inputs.
 */
#include "app/UI/Settings/GlossarySettingsView.hpp"

#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/GlossaryTermList.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::FormSection;
using settingsform::qs;

namespace {
// GlossaryTermList.cpp holds its own pair of these bounds: change both together, or the row
// steppers and the input for a new term offer different ranges.
constexpr int lowestPriority = 0;
constexpr int highestPriority = 9;
} // namespace

GlossarySettingsView::GlossarySettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glossarySettings"));
    const settingsform::FormPage page = settingsform::makeFormPage(this);
    page_ = page.scroll;

    auto* personaSection =
        new FormSection(QString::fromUtf8("翻译人格（应用于本地大模型 / 云端 LLM）"), this);
    persona_ = new QComboBox;
    // The persona's value travels as item data, so the order of the entries carries no meaning:
    // setPersona() finds an entry by it, and the activated handler casts it back.
    for (TranslationPersona persona : allTranslationPersonas)
        persona_->addItem(qs(label(persona)), static_cast<int>(persona));
    personaSection->addLabeledRow(QString::fromUtf8("风格"), persona_);
    page.column->addWidget(personaSection);

    // The glossary's header carries its count and the exchange buttons.
    auto* glossary = new FormSection({}, this);
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    count_ = new QLabel(header);
    count_->setFont(mainview::fontFor(this, mainview::TextStyle::callout, true));
    headerLayout->addWidget(count_);
    headerLayout->addStretch(1);
    export_ = new QPushButton(QString::fromUtf8("导出 CSV"), header);
    import_ = new QPushButton(QString::fromUtf8("导入 CSV"), header);
    headerLayout->addWidget(export_);
    headerLayout->addWidget(import_);
    glossary->addRow(header);
    exportProblem_ = glossary->addCaption({});
    tone::apply(exportProblem_, tone::Tone::error);
    exportProblem_->hide();
    importProblem_ = glossary->addCaption({});
    tone::apply(importProblem_, tone::Tone::error);
    importProblem_->hide();
    readProblem_ = glossary->addCaption({});
    tone::apply(readProblem_, tone::Tone::error);
    readProblem_->hide();
    empty_ = new QLabel(QString::fromUtf8("暂无术语"));
    tone::apply(empty_, tone::Tone::secondary);
    glossary->addRow(empty_);
    terms_ = new GlossaryTermList;
    glossary->addRow(terms_);
    page.column->addWidget(glossary);

    auto* adding = new FormSection(QString::fromUtf8("新增条目"), this);
    source_ = new QLineEdit;
    source_->setPlaceholderText(QString::fromUtf8("原文"));
    target_ = new QLineEdit;
    target_->setPlaceholderText(QString::fromUtf8("译文"));
    domain_ = new QLineEdit;
    domain_->setPlaceholderText(QString::fromUtf8("领域（可选）"));
    for (QLineEdit* input : {source_, target_, domain_})
        adding->addRow(input);
    priority_ = new QSpinBox;
    priority_->setRange(lowestPriority, highestPriority);
    adding->addLabeledRow(QString::fromUtf8("优先级："), priority_);
    auto* addRow = new QWidget;
    auto* addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    add_ = new QPushButton(QString::fromUtf8("添加"), addRow);
    add_->setDefault(true);
    add_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    addLayout->addWidget(add_);
    addProblem_ = new QLabel(addRow);
    // Plain text, so a message holding markup characters shows them as they are.
    addProblem_->setTextFormat(Qt::PlainText);
    addProblem_->setWordWrap(true);
    tone::apply(addProblem_, tone::Tone::error);
    addProblem_->hide();
    // The stretch gives the message the rest of the row, while the button keeps to its size hint.
    addLayout->addWidget(addProblem_, 1);
    adding->addRow(addRow);
    page.column->addWidget(adding);
    page.column->addStretch(1);

    // activated comes only from the user's own pick, even of the entry already shown, and not from
    // setCurrentIndex().
    connect(persona_, &QComboBox::activated, this, [this](int index) {
        emit personaChosen(static_cast<TranslationPersona>(persona_->itemData(index).toInt()));
    });
    // The list has already moved the row to its new place when this arrives. A delete request
    // changes no row: the term stays until setTerms() brings a listing without it.
    connect(terms_, &GlossaryTermList::priorityChosen, this, &GlossarySettingsView::priorityChosen);
    connect(terms_, &GlossaryTermList::deleteRequested, this,
            &GlossarySettingsView::deleteRequested);
    connect(export_, &QPushButton::clicked, this, &GlossarySettingsView::exportRequested);
    connect(import_, &QPushButton::clicked, this, &GlossarySettingsView::importRequested);
    // The domain is left out, as it is optional and has no say in the button.
    for (QLineEdit* input : {source_, target_})
        connect(input, &QLineEdit::textChanged, this, &GlossarySettingsView::updateAddButton);
    const auto requestAdd = [this] {
        // Return in an input gets here even while the button is disabled: with a source typed and
        // no target, nothing is emitted.
        if (!add_->isEnabled()) return;
        // The texts as typed: a term of spaces is the user's to keep.
        GlossaryTerm term;
        term.source = source_->text().toStdString();
        term.target = target_->text().toStdString();
        term.domain = domain_->text().toStdString();
        term.priority = priority_->value();
        emit addRequested(term);
    };
    connect(add_, &QPushButton::clicked, this, requestAdd);
    for (QLineEdit* input : {source_, target_, domain_})
        connect(input, &QLineEdit::returnPressed, this, requestAdd);
    // Until the glossary has been read, the pane claims nothing of it: no count, no "暂无术语".
    count_->setText(QString::fromUtf8("术语表"));
    empty_->hide();
    terms_->hide();
    export_->setEnabled(false);
    // No textChanged has fired yet, so the button's first state, disabled, is set by hand.
    updateAddButton();
}

void GlossarySettingsView::setPersona(TranslationPersona persona) {
    const QSignalBlocker quiet(persona_);
    // A persona missing from the box gives index -1, which leaves nothing selected.
    persona_->setCurrentIndex(persona_->findData(static_cast<int>(persona)));
}

void GlossarySettingsView::setTerms(const std::vector<GlossaryTerm>& terms) {
    terms_->setTerms(terms);
    terms_->setVisible(!terms.empty());
    count_->setText(QString::fromUtf8("术语表（%1）").arg(terms.size()));
    empty_->setVisible(terms.empty());
    export_->setEnabled(!terms.empty());
    // The list's new height settles in posted passes, one for each level from the list up to
    // the page's column: they run now, from the list up, so the page scrolls over the rows as
    // they are before anything paints or asks where a row is.
    for (QWidget* level = terms_->parentWidget(); level; level = level->parentWidget()) {
        if (QLayout* layout = level->layout()) layout->activate();
        // The page's content widget is the last level to lay out here; the scroll area around it
        // follows through the event below.
        if (level == page_->widget()) break;
    }
    // The scroll area answers a layout request by fitting its widget and scroll bars anew. Sending
    // delivers it before the call returns, and lets the event live on the stack, which posting
    // would not.
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(page_, &relayout);
}

// Clearing source or target fires textChanged, which disables the Add button again. The add
// problem is left alone, so a refusal stays readable over the emptied inputs.
void GlossarySettingsView::clearInputs() {
    for (QLineEdit* input : {source_, target_, domain_})
        input->clear();
    priority_->setValue(lowestPriority);
    source_->setFocus();
}

void GlossarySettingsView::setAddProblem(const QString& problem) {
    addProblem_->setText(problem);
    addProblem_->setVisible(!problem.isEmpty());
}

void GlossarySettingsView::setExportProblem(const QString& problem) {
    exportProblem_->setText(problem);
    exportProblem_->setVisible(!problem.isEmpty());
}

void GlossarySettingsView::setImportProblem(const QString& problem) {
    importProblem_->setText(problem);
    importProblem_->setVisible(!problem.isEmpty());
}

void GlossarySettingsView::setReadProblem(const QString& problem) {
    readProblem_->setText(problem);
    readProblem_->setVisible(!problem.isEmpty());
}

void GlossarySettingsView::updateAddButton() {
    // The texts as typed: spaces count as filled.
    add_->setEnabled(!source_->text().isEmpty() && !target_->text().isEmpty());
}

// Runs at every show, not just the first, so whoever listens to appeared() must cope with repeats.
void GlossarySettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit appeared();
}

} // namespace quillora::app
