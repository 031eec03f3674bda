#pragma once

#include "core/Persistence/GlossaryTerm.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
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
// interface thread, whoever is still there: the prompts always follow what is stored. When the
// program ends, the work running ends on its thread and the work not started is dropped.
//
// Interface thread only. The lane lives while it is owned or has work to do: the answer of the
// work running holds it.
class GlossaryLane final : public std::enable_shared_from_this<GlossaryLane> {
public:
    // What a job brings back.
    struct Outcome {
        // The glossary as GlossaryStore::all() lists it after the work; absent when the
        // work does not list it or the listing could not be read (readProblem says why).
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

    void submit(Work work, Answer answer);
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
    void runNext();
    void finish(std::optional<Outcome> outcome, std::exception_ptr error, const Answer& answer);
    static void readListing(GlossaryStore& store, Outcome& outcome);

    struct Queued {
        Work work;
        Answer answer;
    };
    // The connection, opened by the first work; only the running work touches it. Work runs one
    // at a time, and each starts only after the one before has answered on the interface
    // thread, so the connection passes from one thread to the next through that thread.
    struct Connection {
        std::string path;
        std::unique_ptr<GlossaryStore> store;
    };
    std::shared_ptr<Connection> connection_;
    std::deque<Queued> queued_;
    bool running_ = false;
};

} // namespace quillora::app
