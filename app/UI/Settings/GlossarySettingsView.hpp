#pragma once

#include "core/LLM/TranslationPersona.hpp"
#include "core/Persistence/GlossaryTerm.hpp"

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace quillora::app {

// The "术语与人格" pane: the translation persona, the glossary with each term's priority and
// its delete button, CSV import and export, and the inputs of a new term. It only shows values
// and reports the user's choices; values set from code never come back as choices.
class GlossarySettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit GlossarySettingsView(QWidget* parent = nullptr);

    void setPersona(TranslationPersona persona);
    // The rows, in the given order. A priority outside 0…9 shows at the nearest end.
    void setTerms(const std::vector<GlossaryTerm>& terms);
    // Empties the inputs of a new term (after every add, stored or not).
    void clearInputs();
    // Why the last add failed; empty hides it.
    void setAddProblem(const QString& problem);
    // Why the last export could not be written; empty hides it.
    void setExportProblem(const QString& problem);
    // Why the last import stopped before its end; empty hides it.
    void setImportProblem(const QString& problem);

    QComboBox* personaPicker() const { return persona_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* importButton() const { return import_; }
    QLabel* emptyLabel() const { return empty_; }
    QLineEdit* sourceInput() const { return source_; }
    QLineEdit* targetInput() const { return target_; }
    QLineEdit* domainInput() const { return domain_; }
    QSpinBox* priorityInput() const { return priority_; }
    QPushButton* addButton() const { return add_; }
    QLabel* addProblem() const { return addProblem_; }
    QLabel* exportProblem() const { return exportProblem_; }
    QLabel* importProblem() const { return importProblem_; }
    // The rows now shown, in order: each term's priority box and delete button. A row stays
    // the same widget for as long as its term is listed.
    struct Row {
        std::int64_t id = 0;
        QWidget* row = nullptr;
        QSpinBox* priority = nullptr;
        QToolButton* remove = nullptr;
        QLabel* source = nullptr;
        QLabel* target = nullptr;
        QLabel* domain = nullptr; // none while the term has no domain
    };
    const std::vector<Row>& rows() const { return rows_; }

signals:
    void personaChosen(TranslationPersona persona);
    void addRequested(const GlossaryTerm& term);
    void priorityChosen(std::int64_t id, int priority);
    void deleteRequested(std::int64_t id);
    void importRequested();
    void exportRequested();
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateAddButton();
    Row makeRow(const GlossaryTerm& term);
    void fillRow(Row& row, const GlossaryTerm& term);
    void placeRows(const std::vector<Row>& rows);

    QScrollArea* page_ = nullptr;
    QComboBox* persona_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* exportProblem_ = nullptr;
    QLabel* importProblem_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<Row> rows_;
    QLineEdit* source_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QSpinBox* priority_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* addProblem_ = nullptr;
};

} // namespace quillora::app
