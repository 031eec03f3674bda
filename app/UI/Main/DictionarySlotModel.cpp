/*
 * Turns one term into a status to show, taken from the process-wide cache, from an immediate
 * system dictionary answer or from a look-up on a thread of its own. load() picks the route and
 * startLookUp() runs the chosen static look-up, which works on copies and shared services and
 * never touches the model. Its outcome returns to the interface thread through publish(), which
 * updates label, cache, status and vocabulary in that order. A generation number and a stop source
 * together keep outdated outcomes from being shown.
 */
#include "core/Logging/Log.hpp"

#include "app/UI/Main/DictionarySlotModel.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/DictionaryHeuristic.hpp"
#include "core/OCR/OCRSegmentation.hpp"

#include <QPointer>

#include <algorithm>
#include <deque>
#include <map>

namespace quillora::app {

namespace {

// The label is kept beside the status because a cache hit must also restore the name of the source
// that answered.
struct CachedOutcome {
    DictionarySlotModel::Status status;
    std::string label;
};

// Touched only on the interface thread, so no lock. Eviction follows the order in which keys
// were first stored, not the order of use.
std::map<std::string, CachedOutcome>& cache() {
    static std::map<std::string, CachedOutcome> outcomes;
    return outcomes;
}
std::deque<std::string>& cacheOrder() {
    static std::deque<std::string> order;
    return order;
}

// Keeps the map and the order queue holding the same keys. A key already present is overwritten
// and keeps its place in the queue; a new key arriving when 64 are stored first pushes out the
// oldest one, so the count stays at 64.
void remember(const std::string& key, const DictionarySlotModel::Status& status,
              const std::string& label) {
    auto& outcomes = cache();
    auto& order = cacheOrder();
    if (!outcomes.contains(key)) {
        if (order.size() >= DictionarySlotModel::cacheCapacity) {
            outcomes.erase(order.front());
            order.pop_front();
        }
        order.push_back(key);
    }
    outcomes[key] = {status, label};
}

// An exception_ptr can only be inspected by rethrowing it. A null pointer and every other kind of
// exception count as "not an empty response".
bool isEmptyResponse(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CloudEngineError& e) {
        return e.kind() == CloudEngineError::Kind::emptyResponse;
    } catch (...) {
    }
    return false;
}

// The probe of a Chinese dictionary: a word every Chinese dictionary has.
constexpr const char* chineseProbe = "你好";

} // namespace

// The services move into a shared constant object, so a look-up thread can hold them after the
// model is gone. The label set here is the source expected to answer; an outcome may replace it
// later.
DictionarySlotModel::DictionarySlotModel(const std::string& term, std::string targetLanguage,
                                         Services services, QObject* parent)
    : QObject(parent), term_(unicode::trimmed(term)), targetLanguage_(std::move(targetLanguage)),
      services_(std::make_shared<const Services>(std::move(services))) {
    sourceLabel_ = isChineseTerm() ? systemLabel : onlineLabel;
}

DictionarySlotModel::~DictionarySlotModel() {
    // Only asks the look-up to stop and does not wait for it. The thread keeps the services alive
    // through its own shared pointer, and its guarded pointer to the model turns null.
    running_.request_stop();
}

// Decides the route for load(). The ends were trimmed by the constructor, so the white space test
// concerns the inside: "你好 吗" fails it and takes the English route, as does a term of nine
// characters.
bool DictionarySlotModel::isChineseTerm() const {
    if (!OCRSegmentation::containsCJK(term_)) return false;
    if (unicode::graphemeCount(term_) > 8) return false;
    const auto scalars = unicode::codepoints(term_);
    return std::none_of(scalars.begin(), scalars.end(),
                        [](char32_t c) { return unicode::isWhitespaceOrNewline(c); });
}

bool DictionarySlotModel::systemDictionaryMissing() const {
    return !services_->system || !services_->system->hasDictionaries();
}

// Lower-casing lets "Apple" and "apple" share one outcome, while the language prefix keeps the
// outcomes of different targets apart. isCached() builds the same key by hand, so the two must
// change together.
std::string DictionarySlotModel::cacheKey() const {
    return targetLanguage_ + "|" + unicode::lowercased(term_);
}

// Emits even when the new status equals the old one, unlike setSourceLabel(), which stays silent
// for an unchanged label.
void DictionarySlotModel::setStatus(Status status) {
    status_ = std::move(status);
    emit statusChanged();
}

void DictionarySlotModel::setSourceLabel(std::string label) {
    if (label == sourceLabel_) return;
    sourceLabel_ = std::move(label);
    emit sourceLabelChanged();
}

// Only text and entry statuses reach the vocabulary book; hints, failures and loading are passed
// over. The dereference relies on the rule that an entry status always carries its entry.
void DictionarySlotModel::recordVocabulary(const Status& status) const {
    if (!services_->recordLookup) return;
    if (status.kind == Status::Kind::text)
        services_->recordLookup(term_, status.text);
    else if (status.kind == Status::Kind::entry)
        services_->recordLookup(term_, plainText(*status.entry));
}

// Tries the cheapest answer first: the cache, then for a Chinese term the system dictionary on
// this thread, and only then a look-up thread. A cache hit is offered to the vocabulary book
// again, like a fresh answer.
void DictionarySlotModel::load() {
    const std::string key = cacheKey();
    if (auto hit = cache().find(key); hit != cache().end()) {
        // Copies first: the signals may reach code that loads another card.
        const CachedOutcome cached = hit->second;
        // The label is set before the status here and on the other paths, so a listener to
        // statusChanged already reads the label that belongs to the new status.
        setSourceLabel(cached.label);
        setStatus(cached.status);
        recordVocabulary(cached.status);
        return;
    }

    if (isChineseTerm()) {
        // Answered at once when the system dictionary knows the term: no loading state.
        if (auto definition =
                services_->system ? services_->system->definition(term_) : std::nullopt) {
            const Status known = Status::ofText(*definition);
            remember(key, known, systemLabel);
            setSourceLabel(systemLabel);
            setStatus(known);
            recordVocabulary(known);
            return;
        }
        // The closure captures copies and not the model, because it runs on another thread and may
        // outlive it.
        const std::string term = term_;
        setStatus(Status::loading());
        startLookUp([term](const Services& services, std::stop_token stop) {
            return chineseLookUp(term, services, stop);
        });
        return;
    }

    // Rejected before any thread starts, and not cached, since the test is simply repeated on the
    // next load().
    if (!DictionaryHeuristic::isCandidate(term_)) {
        setStatus(Status::unsupported(notAWordMessage));
        return;
    }

    const std::string term = term_;
    const std::string target = targetLanguage_;
    setStatus(Status::loading());
    startLookUp([term, target](const Services& services, std::stop_token stop) {
        return englishLookUp(term, target, services, stop);
    });
}

// Runs the work with a stop token and posts its outcome back with the generation it was started
// under. The caller sets the loading status first, because a thread that fails to start publishes
// its failure from inside this call.
void DictionarySlotModel::startLookUp(
    std::function<std::optional<Outcome>(const Services&, std::stop_token)> work) {
    running_.request_stop();
    // A stop request cannot be withdrawn, so each look-up needs a fresh source; the old token
    // stays stopped.
    running_ = std::stop_source();
    const std::uint64_t generation = ++generation_;
    const std::stop_token stop = running_.get_token();
    QPointer<DictionarySlotModel> self(this);
    const bool started = BackgroundThreads::start([self, generation, stop, services = services_,
                                                   work = std::move(work)] {
        std::optional<Outcome> outcome;
        try {
            outcome = work(*services, stop);
        } catch (const std::exception& e) {
            Log::ui().error("词典查询意外失败：%{public}s", std::string(e.what()));
            outcome = Outcome{Status::failed(genericFailureMessage), std::nullopt, false, false};
        }
        // An empty outcome means the work noticed the stop itself; the second test catches a stop
        // that came after its last check.
        if (!outcome || stop.stop_requested()) return;
        // Posted to the interface thread, where the guard drops the outcome of a model that
        // is gone by then; once the program's loop has ended it is dropped unseen.
        MainThread::post([self, generation, outcome = std::move(*outcome)]() mutable {
            if (self) self->publish(generation, std::move(outcome));
        });
    });
    // Still on the interface thread with the current generation, so publish() accepts this and the
    // card leaves the loading state.
    if (!started)
        publish(generation, Outcome{Status::failed(BackgroundThreads::startFailureMessage),
                                    std::nullopt, false, false});
}

void DictionarySlotModel::publish(std::uint64_t generation, Outcome outcome) {
    // A look-up that a newer load() replaced, or one that was stopped, publishes nothing.
    if (generation != generation_ || running_.stop_requested()) return;
    if (outcome.label) setSourceLabel(*outcome.label);
    // Must follow the label update, because the cache stores sourceLabel_. An outcome without a
    // label is stored with the label already shown.
    if (outcome.remember) remember(cacheKey(), outcome.status, sourceLabel_);
    setStatus(outcome.status);
    if (outcome.record) recordVocabulary(status_);
}

// Runs after load() found no system definition for the term, so the system dictionary is consulted
// here only to explain the miss. Returns nothing when stopped.
std::optional<DictionarySlotModel::Outcome>
DictionarySlotModel::chineseLookUp(const std::string& term, const Services& services,
                                   std::stop_token stop) {
    std::optional<std::string> definition;
    if (services.offline) definition = services.offline->chineseDefinition(term, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (definition)
        return Outcome{Status::ofText(*definition), std::string(cedictLabel), true, true};

    // Separates the two set-up hints: dictionaries exist but none answers the Chinese probe, or
    // there are no dictionaries at all.
    const bool installed = services.system && services.system->hasDictionaries();
    if (installed && services.system->definition(chineseProbe)) {
        // A Chinese dictionary is there; it just lacks the term.
        return Outcome{Status::unsupported(notInSystemMessage), std::string(systemLabel), true,
                       false};
    }
    // Not remembered: the next load() looks again, after the user installed one.
    return Outcome{
        Status::needsSetup(installed ? noChineseDictionaryMessage : noSystemDictionaryMessage),
        std::string(systemLabel), false, false};
}

// Asks the online dictionary, then once more with a cross-referenced word, then builds a text from
// the local sources. The first online failure is kept to the end, because it chooses the message
// shown and whether the fallback text may be cached.
std::optional<DictionarySlotModel::Outcome>
DictionarySlotModel::englishLookUp(const std::string& term, const std::string& targetLanguage,
                                   const Services& services, std::stop_token stop) {
    std::exception_ptr failure;
    if (services.online) {
        try {
            CambridgeEntry entry =
                services.online->entry(term, targetLanguage, services.consent, stop);
            if (stop.stop_requested()) return std::nullopt;
            return Outcome{Status::ofEntry(std::move(entry)), std::string(onlineLabel), true, true};
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // Stands for a missing source. It is not an empty response, so a fallback text is not
        // cached and a complete miss gives the generic message.
        failure = std::make_exception_ptr(std::runtime_error("no online dictionary"));
    }
    // Checked after the catch too: whatever a stopped call threw must not lead on to the fallback
    // sources.
    if (stop.stop_requested()) return std::nullopt;

    const bool notInOnlineDictionary = isEmptyResponse(failure);
    // Another spelling can help only when the word was not found; after a network failure or in
    // privacy mode a second request would not.
    if (notInOnlineDictionary && services.system && services.online) {
        if (auto reference = services.system->crossReference(term)) {
            try {
                CambridgeEntry entry =
                    services.online->entry(*reference, targetLanguage, services.consent, stop);
                if (stop.stop_requested()) return std::nullopt;
                // Cached under the card's own term; the vocabulary records the card's term.
                return Outcome{Status::ofEntry(std::move(entry)), std::string(onlineLabel), true,
                               true};
            } catch (...) {
                // The retry's own failure is never shown: the first one is.
            }
            if (stop.stop_requested()) return std::nullopt;
        }
    }

    // The installed dictionaries explain English in English: a Chinese target leads with the
    // word's Chinese equivalents, which are also what the vocabulary book keeps.
    std::optional<std::string> chinese;
    if (services.system && SystemDictionary::wantsChinese(targetLanguage))
        chinese = services.system->chineseEquivalents(term);
    const std::optional<std::string> definition =
        services.system ? services.system->formattedDefinition(term) : std::nullopt;
    std::optional<std::string> pronunciation;
    if (services.offline) pronunciation = services.offline->ipa(term, stop);
    if (stop.stop_requested()) return std::nullopt;

    // No source had anything, so the first online failure becomes the message. It is not cached,
    // which lets the retry button ask again.
    if (!chinese && !definition && !pronunciation)
        return Outcome{Status::failed(friendlyMessage(failure)), std::nullopt, false, false};

    std::vector<std::string> parts;
    if (pronunciation) parts.push_back("/" + *pronunciation + "/");
    if (chinese) parts.push_back(*chinese);
    if (definition && !definition->empty()) parts.push_back(*definition);
    // A pronunciation is followed by one line break, other parts by a blank line. With all three
    // parts: "/kæt/", next line "猫", blank line, definition. Without the pronunciation: "猫", blank
    // line, definition.
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i == 1 && pronunciation ? "\n" : "\n\n") + parts[i];
    // Labelled with the dictionary that answered: the online one did not.
    const std::string label = chinese      ? englishChineseLabel
                              : definition ? systemLabel
                                           : cmudictLabel;
    // Only "the online dictionary has no such entry" is final; after a network failure or
    // privacy mode the next load() asks the online dictionary again.
    return Outcome{Status::ofText(std::move(text)), label, notInOnlineDictionary, true};
}

// Appends the examples of the first sense only, numbered from 1 as "例句1: ", "例句2: ". A translation
// goes on the line below its example and is left out when empty.
std::string DictionarySlotModel::plainText(const CambridgeEntry& entry) {
    std::string text = entry.asText();
    if (!entry.senses.empty()) {
        int number = 1;
        for (const auto& example : entry.senses.front().examples) {
            text += "\n例句" + std::to_string(number++) + ": " + example.text;
            if (!example.translation.empty()) text += "\n" + example.translation;
        }
    }
    return text;
}

// Gives a missing entry and privacy mode their own messages; all other errors, and a null pointer,
// fall through to the generic one.
std::string DictionarySlotModel::friendlyMessage(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CloudEngineError& e) {
        if (e.kind() == CloudEngineError::Kind::emptyResponse) return notFoundMessage;
        if (e.kind() == CloudEngineError::Kind::privacyBlocked) return privacyMessage;
    } catch (...) {
    }
    return genericFailureMessage;
}

std::size_t DictionarySlotModel::cachedOutcomeCount() {
    return cache().size();
}

// Trims the term as the constructor does, so a raw " Apple " finds what a model for "apple" stored
// under the same target language.
bool DictionarySlotModel::isCached(const std::string& term, const std::string& targetLanguage) {
    return cache().contains(targetLanguage + "|" + unicode::lowercased(unicode::trimmed(term)));
}

// Both containers are emptied together. A key left in the queue would be queued again when stored
// anew, and its older place would then evict the entry too early.
void DictionarySlotModel::clearCache() {
    cache().clear();
    cacheOrder().clear();
}

} // namespace quillora::app
