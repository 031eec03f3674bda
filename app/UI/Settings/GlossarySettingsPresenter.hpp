#pragma once

#include "app/UI/Settings/GlossaryLane.hpp"
#include "core/Persistence/GlossaryTerm.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QFileDialog>

namespace quillora {
class AppSettings;
} // namespace quillora

namespace quillora::app {

class GlossarySettingsView;
class SettingsObserver;

// Acts on the glossary and persona pane: the persona goes to the settings (and
// promptInputsChanged() asks for the prompt context to be loaded again), terms to the glossary
// (added, re-prioritised, deleted, imported from and exported to CSV files through the toolkit's
// own file dialogs). Every read and change of the glossary runs on the glossary's lane, off the
// interface thread, and the pane shows its answer: the list as it is afterwards, and the prompt
// context follows it. Every add empties the inputs; one the store refused says why. A file that is
// not UTF-8 text is dropped without a word, and an import that stopped midway (at a full
// glossary, say) keeps the terms before it and says so, as does an export that could not be made or
// written, and a glossary that could not be read (its rows are then not shown as empty). Without a
// lane (the glossary's database failed to open) the list is empty and nothing reaches storage.
// Lives as a child of the view; the settings are borrowed. Interface thread only.
class GlossarySettingsPresenter final : public QObject {
    Q_OBJECT
public:
    // `folder`, borrowed, is where the CSV dialogs open (the home folder while it is empty), and
    // takes the folder of every file chosen in them.
    GlossarySettingsPresenter(GlossarySettingsView& view, AppSettings& settings,
                              std::shared_ptr<GlossaryLane> lane, QString& folder);
    ~GlossarySettingsPresenter() override;

    // The file dialog of an import or export in progress, else null.
    QFileDialog* fileDialog() const { return dialog_; }
    // Whether glossary work is still to be answered.
    bool busy() const { return lane_ && lane_->busy(); }

signals:
    void promptInputsChanged();

private:
    using Outcome = GlossaryLane::Outcome;
    void reload();
    void add(const GlossaryTerm& term);
    void setPriority(std::int64_t id, int priority);
    void remove(std::int64_t id);
    void chooseImportFile();
    void chooseExportFile();
    void importFile(const QString& path);
    void exportTo(const QString& path, const std::string& csv);
    // A dialog in the folder last used, or the home folder: never the working directory,
    // which is wherever the program was started from.
    QFileDialog* makeDialog(const QString& title);
    // Makes `change` (named `what`) on the lane and shows the listing after it; a failure is
    // only logged.
    void changeQuietly(const char* what, std::function<void(GlossaryStore&)> change);
    // Submits work whose answer brings a listing and shows it with showListing.
    void submitListing(const char* what, GlossaryLane::Work work, GlossaryLane::Answer then);
    // Once for every listing due: shows the last one, or why it could not be read (unless the
    // answer says why in its own words).
    void showListing(const std::optional<Outcome>& outcome, std::exception_ptr error,
                     bool sayWhyUnread = true);
    // `then`, dropped once the presenter has gone.
    GlossaryLane::Answer whileHere(GlossaryLane::Answer then);

    GlossarySettingsView& view_;
    AppSettings& settings_;
    std::shared_ptr<GlossaryLane> lane_;
    QString& folder_;
    std::unique_ptr<SettingsObserver> observer_;
    QPointer<QFileDialog> dialog_;
    // The glossary as last read, what the list goes back to when a step could not be made.
    std::optional<std::vector<GlossaryTerm>> listed_;
    // Listings asked for and not yet answered.
    int listingsDue_ = 0;
    // Ends with the presenter: answers that come later show nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
