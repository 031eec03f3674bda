/*
 * Builds the history window and connects its view to the view model and the clipboard. Row
 * requests arrive as ids, which withRecord() looks up in the model's current list before acting. A
 * change to the store ends with the model reading its list again, and its changed() signal brings
 * the result back to the view through refresh().
 */
#include "app/UI/History/HistoryWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/History/HistoryView.hpp"
#include "app/UI/History/HistoryViewModel.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"

#include <QVBoxLayout>

namespace quillora::app {

HistoryWindowController::HistoryWindowController(HistoryStore* store,
                                                 const ClipboardWriter& clipboard, QObject* parent)
    : QObject(parent), store_(store), clipboard_(clipboard) {}

HistoryWindowController::~HistoryWindowController() = default;

void HistoryWindowController::show() {
    presentSingletonWindow(window_, [this] { return build(); });
}

// The window owns the view and passes to the caller, while the view model stays with the
// controller.
std::unique_ptr<QWidget> HistoryWindowController::build() {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("historyWindow"));
    window->setWindowTitle(QStringLiteral("翎澜 · 历史 / 收藏"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new HistoryView(window.get());
    layout->addWidget(view_);
    window->resize(520, 460);

    viewModel_ = std::make_unique<HistoryViewModel>(store_);
    HistoryViewModel* model = viewModel_.get();
    connect(model, &HistoryViewModel::changed, this, &HistoryWindowController::refresh);
    connect(view_, &HistoryView::tabChosen, model, &HistoryViewModel::setTab);
    connect(view_, &HistoryView::queryEdited, model,
            [model](const QString& query) { model->setQuery(query.toStdString()); });
    connect(view_, &HistoryView::copyRequested, this, [this](std::int64_t id) {
        withRecord(id, [this](const HistoryRecord& r) { clipboard_.write(r.targetText); });
    });
    connect(view_, &HistoryView::favoriteToggleRequested, this, [this, model](std::int64_t id) {
        withRecord(id, [model](const HistoryRecord& r) { model->toggleFavorite(r); });
    });
    connect(view_, &HistoryView::removeRequested, this, [this, model](std::int64_t id) {
        withRecord(id, [model](const HistoryRecord& r) { model->remove(r); });
    });
    // At once, like a row's delete: favourites are what the user keeps.
    connect(view_, &HistoryView::clearNonFavoritesRequested, model,
            &HistoryViewModel::clearNonFavorites);
    // The view model read its list in its constructor, before changed() was connected, so the
    // first list has to be shown by hand.
    refresh();
    return window;
}

// An id that is no longer listed, such as one dropped by a re-read while its row menu was open,
// does nothing.
template <class F> void HistoryWindowController::withRecord(std::int64_t id, F action) {
    for (const HistoryRecord& record : viewModel_->records()) {
        if (record.id == id) {
            const HistoryRecord copy = record; // the action may re-read the list
            action(copy);
            // Leaving at once also matters because the action may have refilled the vector this
            // loop walks.
            return;
        }
    }
}

// Passes on both problems each time, so an empty change sentence hides the line left by an earlier
// refusal.
void HistoryWindowController::refresh() {
    const std::optional<std::string>& unread = viewModel_->readProblem();
    view_->showRecords(viewModel_->records(), viewModel_->tab(),
                       unread ? std::optional(QString::fromStdString(*unread)) : std::nullopt);
    view_->setChangeProblem(QString::fromStdString(viewModel_->changeProblem()));
}

} // namespace quillora::app
