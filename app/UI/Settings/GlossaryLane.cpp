// Threads: no lock here, and nothing waits. The queue and the running flag belong to the
// interface thread. Each job runs on a background thread of its own and touches only the
// connection and its own captures. The next job starts only from the answer of the one before,
// on the interface thread, so no two jobs ever use the connection at once, and everything the
// one before did to it happened before the post that carried its answer, which comes before the
// next thread's start. No wake-up is lost: a submit while work runs queues behind it, and the
// answer of the work running, which always comes (runOffMainThread posts a thread that could not
// start as an answer too), starts the next. When the program ends, the closed dispatcher drops
// that answer, and with it the lane and the work not started.
#include "app/UI/Settings/GlossaryLane.hpp"

#include "core/Base/OffMainThread.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Persistence/GlossaryStore.hpp"

namespace quillora::app {

std::shared_ptr<GlossaryLane> GlossaryLane::make(std::string path) {
    return std::shared_ptr<GlossaryLane>(new GlossaryLane(std::move(path)));
}

GlossaryLane::GlossaryLane(std::string path) : connection_(std::make_shared<Connection>()) {
    connection_->path = std::move(path);
}

void GlossaryLane::submit(Work work, Answer answer) {
    queued_.push_back({std::move(work), std::move(answer)});
    runNext();
}

void GlossaryLane::runNext() {
    // An answer may submit more work, and its turn comes after the answer's own.
    if (running_ || queued_.empty()) return;
    Queued next = std::move(queued_.front());
    queued_.pop_front();
    running_ = true;
    std::shared_ptr<GlossaryLane> self = shared_from_this();
    runOffMainThread(
        self,
        [connection = connection_, work = std::move(next.work)] {
            // Opened on the first work's thread: opening reads the file.
            if (!connection->store)
                connection->store = std::make_unique<GlossaryStore>(connection->path);
            return work(*connection->store);
        },
        [self, answer = std::move(next.answer)](std::optional<Outcome> outcome,
                                                std::exception_ptr error) {
            self->finish(std::move(outcome), error, answer);
        });
}

void GlossaryLane::finish(std::optional<Outcome> outcome, std::exception_ptr error,
                          const Answer& answer) {
    running_ = false;
    if (outcome && outcome->changed) {
        // Here rather than in the asker's answer: the prompts follow the store even once the
        // pane has gone. An unreadable glossary translates as if it were empty, as at start-up.
        PromptContext::shared().setGlossary(outcome->terms ? GlossaryStore::pairsOf(*outcome->terms)
                                                           : std::vector<GlossaryPair>{});
    }
    answer(std::move(outcome), error);
    runNext();
}

void GlossaryLane::readListing(GlossaryStore& store, Outcome& outcome) {
    try {
        outcome.terms = store.all();
    } catch (const std::exception&) {
        outcome.readProblem = std::current_exception();
    }
}

GlossaryLane::Outcome
GlossaryLane::changeThenList(GlossaryStore& store,
                             const std::function<void(GlossaryStore&)>& change) {
    Outcome outcome;
    outcome.changed = true;
    try {
        change(store);
    } catch (const std::exception&) {
        outcome.problem = std::current_exception();
    }
    readListing(store, outcome);
    return outcome;
}

GlossaryLane::Outcome GlossaryLane::list(GlossaryStore& store) {
    Outcome outcome;
    readListing(store, outcome);
    return outcome;
}

} // namespace quillora::app
