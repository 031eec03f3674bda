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

namespace quillora::app {

class GlossaryTermList;

// The "术语与人格" pane: the translation persona, the glossary with each term's priority and
// its delete button (GlossaryTermList), CSV import and export, and the inputs of a new term. It
// only shows values and reports the user's choices; values set from code never come back as
// choices.
class GlossarySettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit GlossarySettingsView(QWidget* parent = nullptr);

    void setPersona(TranslationPersona persona);
    // The rows, in the given order, and their count. A priority outside 0…9 shows at the nearest
    // end. Until the first call the pane shows no count and no rows: nothing has been read.
    void setTerms(const std::vector<GlossaryTerm>& terms);
    // Empties the inputs of a new term (after every add, stored or not).
    void clearInputs();
    // Why the last add failed; empty hides it.
    void setAddProblem(const QString& problem);
    // Why the last export could not be written; empty hides it.
    void setExportProblem(const QString& problem);
    // Why the last import stopped before its end; empty hides it.
    void setImportProblem(const QString& problem);
    // Why the glossary could not be read (the rows shown are then not what is stored); empty
    // hides it.
    void setReadProblem(const QString& problem);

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
    QLabel* readProblem() const { return readProblem_; }
    // The terms' rows, with their steppers and delete buttons.
    GlossaryTermList* termList() const { return terms_; }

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

    QScrollArea* page_ = nullptr;
    QComboBox* persona_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* exportProblem_ = nullptr;
    QLabel* importProblem_ = nullptr;
    QLabel* readProblem_ = nullptr;
    QLabel* empty_ = nullptr;
    GlossaryTermList* terms_ = nullptr;
    QLineEdit* source_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QSpinBox* priority_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* addProblem_ = nullptr;
};

} // namespace quillora::app
