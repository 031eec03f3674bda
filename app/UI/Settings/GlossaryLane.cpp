// Threads: nothing waits on the interface thread, no thread of work waits for another, and only
// the end's thread waits at all, bounded (below). The queue, the running and ended flags belong
// to the interface thread. Each job runs on a background thread of its own and touches only the
// connection and its own captures. The next job starts only from the answer of the one before,
// on the interface thread, so no two jobs ever use the connection at once, and everything the
// one before did to it happened before the post that carried its answer, which comes before the
// next thread's start. No wake-up is lost: a submit while work runs queues behind it, and the
// answer of the work running, which always comes (runOffMainThread posts a thread that could not
// start as an answer too), starts the next.
//
// The end of the run: the closed dispatcher drops that answer, so end() hands the queue to the
// end's thread instead, under the mutex of Turns, which guards only its counter, flags and list
// and is never held while work runs or a thread starts. Every thread of work is counted there
// from before its start until its closure goes (after its work and its answer's post, or at a
// start that failed), and the end's thread waits, bounded by the deadline, for the predicate
// "none counted", checked under that mutex, which the closure's end lowers and notifies under
// it: it cannot miss that end, and everything the last thread did to the connection happened
// before. No thread of work starts after end() (runNext hands over instead), so the count can
// only fall. Only one end's thread runs at a time (`finishing`, set and cleared under the mutex;
// work handed over meanwhile joins its list), and a job it runs blocks no one but the end's
// bounded wait in runProgram, after which the process ends regardless.
#include "app/UI/Settings/GlossaryLane.hpp"

#include "app/App/AppDelegate.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/GlossaryStore.hpp"

namespace quillora::app {

namespace {

// Counts a thread of work in Turns while its closure lives.
template <class Turns> class Counted {
public:
    explicit Counted(std::shared_ptr<Turns> turns) : turns_(std::move(turns)) {
        std::lock_guard lock(turns_->mutex);
        ++turns_->working;
    }
    ~Counted() {
        std::lock_guard lock(turns_->mutex);
        --turns_->working;
        turns_->gone.notify_all();
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::shared_ptr<Turns> turns_;
};

// The work the end of the run could not start, named in the log, and why when it is not the
// bound.
template <class Left> void logUndone(const std::deque<Left>& left, const std::string& why = {}) {
    if (left.empty()) return;
    std::string names;
    for (const Left& work : left)
        names += (names.empty() ? "" : "、") + std::string(work.what);
    if (!why.empty()) names += "（" + why + "）";
    Log::ui().error("退出时术语表还有 %{public}ld 项操作未能完成：%{public}s",
                    static_cast<long>(left.size()), names);
}

} // namespace

std::shared_ptr<GlossaryLane> GlossaryLane::make(std::string path) {
    return std::shared_ptr<GlossaryLane>(new GlossaryLane(std::move(path)));
}

GlossaryLane::GlossaryLane(std::string path) : connection_(std::make_shared<Connection>()) {
    connection_->path = std::move(path);
}

void GlossaryLane::submit(const char* what, Work work, Answer answer) {
    queued_.push_back({what, std::move(work), std::move(answer)});
    runNext();
}

GlossaryLane::Outcome GlossaryLane::runOn(Connection& connection, const Work& work) {
    // Opened on the first work's thread: opening reads the file.
    if (!connection.store) connection.store = std::make_unique<GlossaryStore>(connection.path);
    return work(*connection.store);
}

void GlossaryLane::runNext() {
    if (ended_) {
        handOver();
        return;
    }
    // An answer may submit more work, and its turn comes after the answer's own.
    if (running_ || queued_.empty()) return;
    Queued next = std::move(queued_.front());
    queued_.pop_front();
    running_ = true;
    std::shared_ptr<GlossaryLane> self = shared_from_this();
    runOffMainThread(
        self,
        [connection = connection_, counted = std::make_shared<Counted<Turns>>(turns_),
         work = std::move(next.work)] { return runOn(*connection, work); },
        [self, answer = std::move(next.answer)](std::optional<Outcome> outcome,
                                                std::exception_ptr error) {
            self->finish(std::move(outcome), error, answer);
        });
}

void GlossaryLane::end() {
    if (ended_) return;
    ended_ = true;
    {
        std::lock_guard lock(turns_->mutex);
        turns_->deadline = std::chrono::steady_clock::now() + backgroundThreadsEndBound;
    }
    handOver();
}

void GlossaryLane::handOver() {
    if (queued_.empty()) return;
    bool start = false;
    {
        std::lock_guard lock(turns_->mutex);
        // The answers go here, on the interface thread: none is given any more.
        for (Queued& queued : queued_)
            turns_->left.push_back({queued.what, std::move(queued.work)});
        start = !turns_->finishing;
        turns_->finishing = true;
    }
    queued_.clear();
    if (!start) return;
    if (BackgroundThreads::start(
            [connection = connection_, turns = turns_] { finishRest(connection, turns); }))
        return;
    std::deque<Turns::Left> undone;
    {
        std::lock_guard lock(turns_->mutex);
        undone.swap(turns_->left);
        turns_->finishing = false;
    }
    logUndone(undone, FriendlyErrors::message(BackgroundThreads::startFailure()));
}

void GlossaryLane::finishRest(const std::shared_ptr<Connection>& connection,
                              const std::shared_ptr<Turns>& turns) {
    std::unique_lock lock(turns->mutex);
    // The work running, still on the connection, comes first.
    const bool ours =
        turns->gone.wait_until(lock, turns->deadline, [&] { return turns->working == 0; });
    while (ours && !turns->left.empty() && std::chrono::steady_clock::now() < turns->deadline) {
        const Turns::Left next = std::move(turns->left.front());
        turns->left.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            failed = runOn(*connection, next.work).problem;
        } catch (const std::exception&) {
            failed = std::current_exception();
        }
        if (failed)
            Log::ui().error("%{public}s失败：%{public}s", next.what,
                            FriendlyErrors::message(failed));
        lock.lock();
    }
    std::deque<Turns::Left> undone;
    undone.swap(turns->left);
    turns->finishing = false;
    lock.unlock();
    logUndone(undone);
}

void GlossaryLane::finish(std::optional<Outcome> outcome, std::exception_ptr error,
                          const Answer& answer) {
    running_ = false;
    if (outcome && outcome->terms && (outcome->changed || promptsBehind_)) {
        // Here rather than in the asker's answer: the prompts follow the store even once the
        // pane has gone.
        PromptContext::shared().setGlossary(GlossaryStore::pairsOf(*outcome->terms));
        promptsBehind_ = false;
    } else if (outcome && outcome->changed) {
        // Changed, but unread: the prompts keep the glossary from before rather than none.
        promptsBehind_ = true;
    }
    answer(std::move(outcome), error);
    runNext();
}

void GlossaryLane::readListing(GlossaryStore& store, Outcome& outcome) {
    // A read that failed once (an I/O error of the moment) is tried again straight away.
    for (int attempt = 0; attempt < 2 && !outcome.terms; ++attempt) {
        try {
            outcome.terms = store.all();
            outcome.readProblem = nullptr;
        } catch (const std::exception&) {
            outcome.readProblem = std::current_exception();
        }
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
