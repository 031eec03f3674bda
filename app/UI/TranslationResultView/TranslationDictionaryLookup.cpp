#include "app/UI/TranslationResultView/TranslationDictionaryLookup.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Engines/DictionaryHeuristic.hpp"

namespace quillora::app {

TranslationDictionaryLookup::TranslationDictionaryLookup(TranslationViewModel* viewModel,
                                                         Services services, QObject* parent)
    : QObject(parent), viewModel_(viewModel), services_(std::move(services)) {}

TranslationDictionaryLookup::~TranslationDictionaryLookup() {
    stop();
}

bool TranslationDictionaryLookup::wantsLookup(const TranslationViewModel& viewModel) {
    // An AI action's result and the online dictionary's own answer need no second entry.
    if (viewModel.actionName()) return false;
    if (viewModel.currentEngineID() == onlineEngineID) return false;
    if (!viewModel.dictionaryLookup()) return false;
    // One English word; a phrase or a sentence is only translated.
    return DictionaryHeuristic::isCandidate(viewModel.sourceText());
}

void TranslationDictionaryLookup::start() {
    if (active_ || !viewModel_) return;
    active_ = true;
    textConnection_ =
        connect(viewModel_, &TranslationViewModel::sourceTextChanged, this, [this] { run(); });
    run();
}

void TranslationDictionaryLookup::stop() {
    if (!active_) return;
    active_ = false;
    disconnect(textConnection_);
    // A look-up cut short by the card going away leaves no placeholder behind.
    if (running_ && viewModel_ && viewModel_->sourceText() == runningTerm_)
        viewModel_->setDictionaryPending(false);
    cancelRunning();
}

void TranslationDictionaryLookup::cancelRunning() {
    ++generation_;
    running_ = false;
    if (stop_) stop_->request_stop();
    stop_.reset();
}

void TranslationDictionaryLookup::run() {
    cancelRunning();
    if (!viewModel_) return;
    TranslationViewModel& vm = *viewModel_;
    vm.setDictionaryText(std::nullopt);
    vm.setDictionaryPending(false);
    vm.setDictionaryNeedsSetup(false);
    if (!wantsLookup(vm)) return;

    runningTerm_ = vm.sourceText();
    running_ = true;
    vm.setDictionaryPending(true);
    stop_ = std::make_shared<std::stop_source>();
    const std::uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    const bool started = BackgroundThreads::start(
        [this, alive, generation, term = runningTerm_, target = vm.targetLanguage(),
         online = vm.dictionaryLookup(), services = services_, stop = stop_->get_token()] {
            std::optional<Found> found;
            try {
                found = ask(term, target, online, services, stop);
            } catch (...) {
                // A failing source is no answer; the section simply hides.
            }
            // Dropped once the program's loop has ended: it never reaches an application
            // object on its way out.
            MainThread::postWhileAlive(
                alive, [this, generation, term, found = std::move(found)]() mutable {
                    finished(generation, term, std::move(found));
                });
        });
    // Like a failing source: no answer, and the section hides.
    if (!started) finished(generation, runningTerm_, std::nullopt);
}

std::optional<TranslationDictionaryLookup::Found>
TranslationDictionaryLookup::ask(const std::string& term, const std::string& targetLanguage,
                                 const TranslationViewModel::DictionaryLookup& online,
                                 const Services& services, std::stop_token stop) {
    if (online) {
        if (auto text = online(term, stop); text && !text->empty())
            return Found{*text, onlineSource, true};
    }
    if (stop.stop_requested()) return std::nullopt;
    if (services.system) {
        // The installed dictionaries explain English in English: a Chinese target leads with
        // the word's Chinese equivalents, which are also what the vocabulary book keeps.
        std::optional<std::string> chinese;
        if (SystemDictionary::wantsChinese(targetLanguage))
            chinese = services.system->chineseEquivalents(term);
        if (stop.stop_requested()) return std::nullopt;
        const std::optional<std::string> definition = services.system->formattedDefinition(term);
        if (chinese || definition) {
            std::optional<std::string> ipa;
            if (services.offline) ipa = services.offline->ipa(term, stop);
            std::string shown = ipa ? "/" + *ipa + "/\n" : "";
            if (chinese) shown += *chinese + (definition ? "\n\n" : "");
            if (definition) shown += *definition;
            return Found{std::move(shown), chinese ? englishChineseSource : systemSource, true};
        }
    }
    if (!services.offline || stop.stop_requested()) return std::nullopt;
    if (auto chinese = services.offline->chineseDefinition(term, stop))
        return Found{*chinese, chineseSource, true};
    if (stop.stop_requested()) return std::nullopt;
    // A pronunciation alone is too little to go into the vocabulary book.
    if (auto ipa = services.offline->ipa(term, stop))
        return Found{"/" + *ipa + "/", pronunciationSource, false};
    return std::nullopt;
}

void TranslationDictionaryLookup::finished(std::uint64_t generation, const std::string& term,
                                           std::optional<Found> found) {
    if (generation != generation_ || !viewModel_ || viewModel_->sourceText() != term) return;
    running_ = false;
    stop_.reset();
    TranslationViewModel& vm = *viewModel_;
    if (found) {
        vm.setDictionaryText(found->text);
        vm.setDictionarySource(found->source);
        if (found->offerToVocabulary && services_.recordLookup) {
            try {
                services_.recordLookup(term, found->text);
            } catch (...) {
                // The vocabulary book is a convenience; the entry stays on screen.
            }
        }
    }
    vm.setDictionaryPending(false);
}

} // namespace quillora::app
