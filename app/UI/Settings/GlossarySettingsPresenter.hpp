#pragma once

#include "core/Persistence/GlossaryTerm.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

#include <QFileDialog>

namespace quillora {
class AppSettings;
class GlossaryStore;
} // namespace quillora

namespace quillora::app {

class GlossarySettingsView;
class SettingsObserver;

// Acts on the glossary and persona pane: the persona goes to the settings, terms to the
// glossary store (added, re-prioritised, deleted, imported from and exported to CSV files
// through the toolkit's own file dialogs), and after every change promptInputsChanged() asks
// for the prompt context to be loaded again. Every add empties the inputs; one the store
// refused says why. An import reads its file off the interface thread: a file that is not
// UTF-8 text is dropped without a word, and an import that stopped part-way (at a full
// glossary, say) keeps the terms before it and says so, as does an export that could not be
// written. Without a store the list is empty and nothing reaches storage. Lives as a child of
// the view; the settings and the store (absent when its database failed to open) are
// borrowed. Interface thread only.
class GlossarySettingsPresenter final : public QObject {
    Q_OBJECT
public:
    GlossarySettingsPresenter(GlossarySettingsView& view, AppSettings& settings,
                              GlossaryStore* store);
    ~GlossarySettingsPresenter() override;

    // The file dialog of an import or export in progress, else null.
    QFileDialog* fileDialog() const { return dialog_; }

signals:
    void promptInputsChanged();

private:
    void reload();
    void add(const GlossaryTerm& term);
    void setPriority(std::int64_t id, int priority);
    void remove(std::int64_t id);
    void chooseImportFile();
    void chooseExportFile();
    void importFile(const QString& path);
    void exportTo(const QString& path, const std::string& csv);
    QFileDialog* makeDialog(const QString& title);

    GlossarySettingsView& view_;
    AppSettings& settings_;
    GlossaryStore* store_;
    std::unique_ptr<SettingsObserver> observer_;
    QPointer<QFileDialog> dialog_;
    // Ends with the presenter: an import still reading its file then adds nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
