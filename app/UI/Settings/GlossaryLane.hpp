#pragma once

#include "core/Persistence/GlossaryTerm.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora {
class GlossaryStore;
} // namespace quillora

namespace quillora::app {

// The glossary pane's reads and changes of the glossary, run off the interface thread one at a
// time in the order they were asked for, over a connection of the lane's own to the glossary
// file: a full glossary's import, listing or export takes tens of milliseconds, more on a busy
// machine, and the interface thread waits for none of them. The interface thread's own
// connection (the prompt context's reads) is never touched here.
//
// Work whose asker has gone (the pane left) still runs in its turn, and a job that
// changed the glossary puts the listing it read afterwards into the prompt context, on the
// interface thread, whoever is still there: the prompts always follow what is stored. A listing
// is read again at once when a read fails; when that fails too, the prompts keep what they held
// (never an empty glossary for a read error), and the next listing read reaches them. At the end
// of the run (end()) the work already asked for is still done, without answers: the work not
// started runs after the work running, on a thread of its own, while the end's bound
// (backgroundThreadsEndBound) lasts; the log names what it could not start by then, and what
// failed.
//
// Interface thread only. The lane lives while it is owned or has work to do: the answer of the
// work running holds it.
class GlossaryLane final : public std::enable_shared_from_this<GlossaryLane> {
public:
    // What a job brings back.
    struct Outcome {
        // The glossary as GlossaryStore::all() lists it after the work; absent when the
        // work does not list it or the listing could not be read, twice (readProblem says why).
        std::optional<std::vector<GlossaryTerm>> terms;
        std::exception_ptr readProblem;
        // Why the work's change did not happen, or stopped midway: the store's error.
        std::exception_ptr problem;
        // Whether the work may have changed the glossary.
        bool changed = false;
        // Set by work that reads more than the listing (the export's text).
        std::string csv;
    };
    // Runs on a background thread with the lane's connection; may throw.
    using Work = std::function<Outcome(GlossaryStore& store)>;
    // Runs on the interface thread with the work's outcome, or else the error that kept it
    // from one (the connection could not be opened, no thread could be started). Always called
    // once, unless the program ends first.
    using Answer = std::function<void(std::optional<Outcome> outcome, std::exception_ptr error)>;

    // Over the glossary file at `path`, opened when the first work runs.
    static std::shared_ptr<GlossaryLane> make(std::string path);

    // `what` names the work in the log ("删除术语"), should the end of the run leave it undone.
    void submit(const char* what, Work work, Answer answer);
    // The end of the run: the work queued is handed to a thread of its own, and so is work
    // submitted from now on; no answer comes any more.
    void end();
    // Whether work is queued or running.
    bool busy() const { return running_ || !queued_.empty(); }
    // Whether work is waiting for its turn: in an answer, whether another answer follows.
    bool queued() const { return !queued_.empty(); }

    // What a change brings back: `change` (whose error becomes Outcome::problem), then the
    // listing. On the background thread.
    static Outcome changeThenList(GlossaryStore& store,
                                  const std::function<void(GlossaryStore&)>& change);
    // The listing alone.
    static Outcome list(GlossaryStore& store);

private:
    explicit GlossaryLane(std::string path);
    struct Connection;
    struct Turns;
    void runNext();
    void finish(std::optional<Outcome> outcome, std::exception_ptr error, const Answer& answer);
    static void readListing(GlossaryStore& store, Outcome& outcome);
    // `work` over the connection, opened first where it is not yet. On a thread of work.
    static Outcome runOn(Connection& connection, const Work& work);
    // Moves the work queued to the end's thread, starting it unless it runs already.
    void handOver();
    // The end's thread: once no other thread may touch the connection, the work handed over,
    // in order, while the bound lasts.
    static void finishRest(const std::shared_ptr<Connection>& connection,
                           const std::shared_ptr<Turns>& turns);

    struct Queued {
        const char* what;
        Work work;
        Answer answer;
    };
    // The connection, opened by the first work; only the running work touches it. Work runs one
    // at a time, and each starts only after the one before has answered on the interface
    // thread, so the connection passes from one thread to the next through that thread; the
    // end's thread takes it only once no thread of work is counted in Turns.
    struct Connection {
        std::string path;
        std::unique_ptr<GlossaryStore> store;
    };
    // Who may touch the connection, shared with the threads of the work under its mutex: the
    // threads of work started and not yet gone, and, from the end of the run, the work handed
    // over to the end's thread.
    struct Turns {
        struct Left {
            const char* what;
            Work work;
        };
        std::mutex mutex;
        std::condition_variable gone;
        // Threads of work whose closure has not yet gone: counted from before the start until
        // the closure goes, after the work and its answer's post (or at once when no thread
        // could be started).
        int working = 0;
        bool finishing = false; // the end's thread runs, or is about to
        std::deque<Left> left;
        std::chrono::steady_clock::time_point deadline;
    };
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
    std::deque<Queued> queued_;
    bool running_ = false;
    bool ended_ = false;
    // A change's listing could not be read: the prompts still hold the glossary from before it,
    // and the next listing read goes to them.
    bool promptsBehind_ = false;
};

} // namespace quillora::app
