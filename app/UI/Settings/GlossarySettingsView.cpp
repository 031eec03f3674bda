#include "app/UI/Settings/GlossarySettingsView.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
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
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

namespace quillora::app {

using settingsform::FormSection;
using settingsform::qs;

namespace {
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
    empty_ = new QLabel(QString::fromUtf8("暂无术语"));
    tone::apply(empty_, tone::Tone::secondary);
    glossary->addRow(empty_);
    auto* list = new QWidget;
    list_ = new QVBoxLayout(list);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(4);
    glossary->addRow(list);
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
    addProblem_->setTextFormat(Qt::PlainText);
    addProblem_->setWordWrap(true);
    tone::apply(addProblem_, tone::Tone::error);
    addProblem_->hide();
    addLayout->addWidget(addProblem_, 1);
    adding->addRow(addRow);
    page.column->addWidget(adding);
    page.column->addStretch(1);

    connect(persona_, &QComboBox::activated, this, [this](int index) {
        emit personaChosen(static_cast<TranslationPersona>(persona_->itemData(index).toInt()));
    });
    connect(export_, &QPushButton::clicked, this, &GlossarySettingsView::exportRequested);
    connect(import_, &QPushButton::clicked, this, &GlossarySettingsView::importRequested);
    for (QLineEdit* input : {source_, target_})
        connect(input, &QLineEdit::textChanged, this, &GlossarySettingsView::updateAddButton);
    const auto requestAdd = [this] {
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
    setTerms({});
    updateAddButton();
}

void GlossarySettingsView::setPersona(TranslationPersona persona) {
    const QSignalBlocker quiet(persona_);
    persona_->setCurrentIndex(persona_->findData(static_cast<int>(persona)));
}

void GlossarySettingsView::setTerms(const std::vector<GlossaryTerm>& terms) {
    // A full glossary is thousands of rows, and building them all anew took seconds on every
    // step of a priority: a listed term keeps its row, and only the rows of terms that came or
    // went are made or dropped. An id may come back with other texts (the store emptied and
    // filled again), so a kept row takes its term's texts too.
    std::unordered_map<std::int64_t, Row> kept;
    kept.reserve(rows_.size());
    std::vector<Row> dropped;
    for (const Row& row : rows_)
        if (!kept.emplace(row.id, row).second) dropped.push_back(row);
    std::vector<Row> rows;
    rows.reserve(terms.size());
    for (const GlossaryTerm& term : terms) {
        if (auto found = kept.find(term.id); found != kept.end()) {
            Row row = found->second;
            kept.erase(found);
            fillRow(row, term);
            rows.push_back(row);
        } else {
            rows.push_back(makeRow(term));
        }
    }
    // The rows go later, not now: this may run inside a signal of one of their own boxes.
    for (const auto& [id, row] : kept)
        dropped.push_back(row);
    for (const Row& row : dropped) {
        list_->removeWidget(row.row);
        row.row->hide();
        row.row->deleteLater();
    }
    placeRows(rows);
    for (const Row& row : rows)
        // Shown once placed: a hidden row takes no room in the layout.
        if (row.row->isHidden()) row.row->show();
    rows_ = std::move(rows);
    count_->setText(QString::fromUtf8("术语表（%1）").arg(terms.size()));
    empty_->setVisible(terms.empty());
    export_->setEnabled(!terms.empty());
    // A long list settles in posted passes, one for each level from the list up to the page's
    // column, and only then does the scroll area grow the column to the new height. A paint in
    // between lays a full glossary into the old height and squeezes every row to nothing, so
    // the levels are settled now, from the list up.
    for (QWidget* level = list_->parentWidget(); level; level = level->parentWidget()) {
        if (QLayout* layout = level->layout()) layout->activate();
        if (level == page_->widget()) break;
    }
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(page_, &relayout);
}

GlossarySettingsView::Row GlossarySettingsView::makeRow(const GlossaryTerm& term) {
    Row row;
    row.id = term.id;
    row.row = new QWidget;
    auto* layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    row.source = new QLabel(row.row);
    row.source->setTextFormat(Qt::PlainText);
    auto* arrow = new QLabel(QStringLiteral("→"), row.row);
    tone::apply(arrow, tone::Tone::tertiary);
    row.target = new QLabel(row.row);
    row.target->setTextFormat(Qt::PlainText);
    layout->addWidget(row.source);
    layout->addWidget(arrow);
    layout->addWidget(row.target);
    layout->addStretch(1);
    row.priority = new QSpinBox(row.row);
    row.priority->setRange(lowestPriority, highestPriority);
    row.priority->setPrefix(QString::fromUtf8("优先级 "));
    row.priority->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
    layout->addWidget(row.priority);
    row.remove = new QToolButton(row.row);
    row.remove->setAutoRaise(true);
    row.remove->setIcon(icons::icon(icons::Symbol::remove));
    row.remove->setToolTip(QString::fromUtf8("删除"));
    row.remove->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(row.remove);
    fillRow(row, term);
    const std::int64_t id = term.id;
    connect(row.priority, &QSpinBox::valueChanged, this,
            [this, id](int value) { emit priorityChosen(id, value); });
    connect(row.remove, &QToolButton::clicked, this, [this, id] { emit deleteRequested(id); });
    return row;
}

void GlossarySettingsView::fillRow(Row& row, const GlossaryTerm& term) {
    row.source->setText(qs(term.source));
    row.target->setText(qs(term.target));
    if (term.domain.empty()) {
        delete row.domain;
        row.domain = nullptr;
    } else {
        if (!row.domain) {
            row.domain = new QLabel(row.row);
            row.domain->setTextFormat(Qt::PlainText);
            row.domain->setFont(mainview::fontFor(this, mainview::TextStyle::caption2));
            tone::apply(row.domain, tone::Tone::secondary);
            // After the target, before the stretch that pushes the priority to the right.
            static_cast<QHBoxLayout*>(row.row->layout())
                ->insertWidget(row.row->layout()->indexOf(row.target) + 1, row.domain);
        }
        row.domain->setText(qs(term.domain));
    }
    // Shown clamped, stored as it is: only a step of the user's writes.
    const QSignalBlocker quiet(row.priority);
    row.priority->setValue(std::clamp(term.priority, lowestPriority, highestPriority));
}

void GlossarySettingsView::placeRows(const std::vector<Row>& rows) {
    // Moves only the rows out of place. A term whose priority rose is one row that moves up;
    // one that fell leaves its place and comes back further down, rather than every row in
    // between moving up by one.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        QWidget* wanted = rows[static_cast<std::size_t>(i)].row;
        QLayoutItem* item = list_->itemAt(i);
        if (item && item->widget() == wanted) continue;
        const bool displaced = item && i + 1 < static_cast<int>(rows.size()) &&
                               list_->itemAt(i + 1) && list_->itemAt(i + 1)->widget() == wanted;
        if (displaced) {
            list_->removeWidget(item->widget());
            --i; // the wanted row is now at i
            continue;
        }
        if (list_->indexOf(wanted) >= 0) list_->removeWidget(wanted);
        list_->insertWidget(i, wanted);
    }
}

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

void GlossarySettingsView::updateAddButton() {
    // The texts as typed: spaces count as filled.
    add_->setEnabled(!source_->text().isEmpty() && !target_->text().isEmpty());
}

void GlossarySettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit appeared();
}

} // namespace quillora::app
