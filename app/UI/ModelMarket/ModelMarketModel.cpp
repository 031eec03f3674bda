/*
 * Keeps one card per catalogue model and turns user actions and download callbacks into changes of
 * those cards, each announced by changed(). A download owns its card's state from the press until
 * its outcome arrives; otherwise refresh() takes the installed mark from the store. The active
 * mark comes from refresh() alone.
 */
#include "app/UI/ModelMarket/ModelMarketModel.hpp"

#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <cmath>

namespace quillora::app {

ModelMarketModel::ModelMarketModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    for (const ModelSpec& model : ModelCatalog::all()) {
        Card card;
        card.model = model;
        // Judged once from the hardware profile; refresh() does not revisit it.
        card.canRunSmoothly = HardwareSniffer::canRunSmoothly(model, deps_.profile.totalRAMGB,
                                                              deps_.profile.canRunLocalModel);
        // The list is filled only here, so pointers from card() and find() stay valid as long as
        // the model.
        cards_.push_back(std::move(card));
    }
    if (deps_.notifications)
        changes_ = deps_.notifications->addObserver(localModelsDidChangeNotification,
                                                    [this](const auto&) { refresh(); });
    refresh();
}

ModelMarketModel::~ModelMarketModel() = default;

const ModelMarketModel::Card* ModelMarketModel::card(const std::string& id) const {
    for (const Card& c : cards_)
        if (c.model.id == id) return &c;
    return nullptr;
}

ModelMarketModel::Card* ModelMarketModel::find(const std::string& id) {
    // Shares the const lookup; casting const away is legal because this object is not const here.
    return const_cast<Card*>(std::as_const(*this).card(id));
}

std::string ModelMarketModel::progressText(double fraction, int receivedMB, int totalMB,
                                           const std::string& detail) {
    // Truncated, not rounded, so 0.999 reads 99% and does not claim to be finished.
    const int percent = static_cast<int>(std::trunc(fraction * 100));
    return std::to_string(percent) + "% · " + std::to_string(receivedMB) + "/" +
           std::to_string(totalMB) + "MB · " + detail;
}

void ModelMarketModel::refresh() {
    const std::optional<ModelSpec> active =
        deps_.activeModel ? deps_.activeModel() : std::optional<ModelSpec>();
    for (Card& c : cards_) {
        // A downloading card is skipped so that a refresh in mid-download does not alter its
        // state.
        if (!c.downloading && deps_.installs) c.installed = deps_.installs->isInstalled(c.model.id);
        c.active = active && active->id == c.model.id;
    }
    emit changed();
}

void ModelMarketModel::download(const std::string& id) {
    Card* c = find(id);
    if (!c || c->downloading || !deps_.downloads) return;
    // Set before the manager is called, as the progress callback ignores cards that are not
    // downloading.
    c->downloading = true;
    c->status = "获取文件清单…";
    emit changed();
    // The callbacks may outlive this object, so each checks this token before touching it.
    std::weak_ptr<int> alive = alive_;
    deps_.downloads->download(
        c->model,
        [this, alive, id](const ModelDownloadManager::Progress& progress) {
            if (alive.expired()) return;
            Card* card = find(id);
            // Drops progress arriving after the outcome, which would overwrite the error message.
            if (!card || !card->downloading) return;
            card->status = progressText(progress.fraction, progress.receivedMB, progress.totalMB,
                                        progress.detail);
            emit changed();
        },
        [this, alive, id](const ModelDownloadManager::Outcome& outcome) {
            if (alive.expired()) return;
            Card* card = find(id);
            if (!card) return;
            // Must be cleared before markInstalled(), because the refresh that follows passes over
            // downloading cards.
            card->downloading = false;
            if (outcome.succeeded()) {
                card->status.reset();
                card->installed = true;
                // Posts the change of local models, which refreshes every card.
                if (deps_.installs) deps_.installs->markInstalled(id);
            } else {
                card->status = outcome.errorMessage;
                card->installed = false;
            }
            emit changed();
        });
}

// Leaves the card alone; the outcome callback resets it.
void ModelMarketModel::cancel(const std::string& id) {
    if (deps_.downloads) deps_.downloads->cancel(id);
}

void ModelMarketModel::use(const std::string& id) {
    if (deps_.settings) deps_.settings->setPreferredLocalModelID(id);
}

void ModelMarketModel::remove(const std::string& id) {
    if (deps_.installs) deps_.installs->remove(id);
    // Set directly, so the card changes even without a store to report it.
    if (Card* c = find(id)) c->installed = false;
    emit changed();
}

} // namespace quillora::app
