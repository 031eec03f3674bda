#pragma once

#include "platform/llm/ModelContainer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::platform::llm::fake {

// Waits in real time, briefly, for a condition another thread makes true.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-way gate: threads wait until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate opened before the wait began as well as spurious wake-ups;
        // the result is false only if the gate is still closed at the timeout.
        return changed_.wait_for(lock, timeout, [&] { return opened_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool opened_ = false;
};

// Turns token ids into the scripted pieces of text: token i is pieces[i].
class FakeDetokenizer final : public TextDetokenizer {
public:
    explicit FakeDetokenizer(std::shared_ptr<const std::vector<std::string>> pieces)
        : pieces_(std::move(pieces)) {}
    void append(std::int32_t token) override {
        // Ids index the table directly, and at() throws on one outside it. Pieces appended before
        // the next call to next() are joined.
        pending_ += pieces_->at(static_cast<std::size_t>(token));
    }
    std::optional<std::string> next() override {
        if (pending_.empty()) return std::nullopt;
        // Hands over all pending text and leaves the buffer empty, so a second call without a new
        // token gives nullopt.
        return std::exchange(pending_, std::string());
    }

private:
    std::shared_ptr<const std::vector<std::string>> pieces_;
    std::string pending_;
};

// A model that "generates" a script: the pieces in order, then `endlessPiece` for ever when
// set, until the per-token callback answers stop. Records what the generator asked of it.
class FakeModelContext final : public ModelContext {
public:
    explicit FakeModelContext(std::vector<std::string> script = {},
                              std::optional<std::string> endlessPiece = {}) {
        auto table = std::move(script);
        // The length is taken before the endless piece is added, so that piece sits at index
        // scriptLength_, just past the script.
        scriptLength_ = table.size();
        if (endlessPiece) table.push_back(*endlessPiece);
        endless_ = endlessPiece.has_value();
        pieces_ = std::make_shared<const std::vector<std::string>>(std::move(table));
    }

    // Called after each callback that answered "more", with the number of tokens so far.
    std::function<void(std::size_t)> afterToken;
    // Throws from prepareInput, or from generate after this many tokens.
    bool failPreparing = false;
    // Checked only while another token is due: with a script of 3 and no endless piece, 2 throws
    // after two tokens, but 3 ends normally. These settings are read without the lock, so set them
    // before a run starts.
    std::optional<std::size_t> failAfterTokens;
    double tokensPerSecond = 12.5;

    // Opens the run and records the prompt and context before any scripted failure, so tests can
    // inspect a failed request too. The three ids returned are fixed, whatever the prompt.
    std::vector<std::int32_t> prepareInput(const std::string& prompt,
                                           const nlohmann::json& context) override {
        enter();
        std::lock_guard lock(mutex_);
        prompts_.push_back(prompt);
        templateContext_ = context;
        if (failPreparing) {
            // generate will not follow a failed preparation, so the run has to be closed here or
            // inside would stay raised.
            leave();
            throw std::runtime_error("模板渲染失败");
        }
        return {1, 2, 3};
    }

    std::unique_ptr<TextDetokenizer> makeDetokenizer() const override {
        return std::make_unique<FakeDetokenizer>(pieces_);
    }

    // Each callback receives the whole list of tokens so far, not just the newest. The token
    // answered with stop still counts: stopping at the third callback leaves generated at 3, with
    // afterToken called for 1 and 2 only.
    GenerateResult generate(
        const std::vector<std::int32_t>&, const GenerateParameters& parameters,
        const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken) override {
        {
            std::lock_guard lock(mutex_);
            parameters_ = parameters;
        }
        std::vector<std::int32_t> tokens;
        for (std::size_t i = 0; endless_ || i < scriptLength_; ++i) {
            if (failAfterTokens && tokens.size() == *failAfterTokens) {
                leave();
                throw std::runtime_error("生成失败");
            }
            // Past the script the index is clamped to the endless piece: with two scripted pieces
            // the ids run 0, 1, 2, 2, 2.
            tokens.push_back(static_cast<std::int32_t>(std::min(i, scriptLength_)));
            ++callbacks;
            if (onToken(tokens) == GenerationStep::stop) break;
            if (afterToken) afterToken(tokens.size());
        }
        generated = tokens.size();
        leave();
        // Raised last, so a test that waits for it also sees the final generated count. A run that
        // throws never raises it.
        ++runsFinished;
        return GenerateResult{3, tokens.size(), 100.0, tokensPerSecond};
    }

    std::vector<std::string> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }
    nlohmann::json templateContext() const {
        std::lock_guard lock(mutex_);
        return templateContext_;
    }
    std::optional<GenerateParameters> parameters() const {
        std::lock_guard lock(mutex_);
        return parameters_;
    }

    std::atomic<std::size_t> callbacks{0};
    std::atomic<std::size_t> generated{0};
    std::atomic<int> runsStarted{0};
    std::atomic<int> runsFinished{0};
    std::atomic<int> inside{0};
    // The highest number of runs open at once; 1 shows that runs never overlapped.
    std::atomic<int> mostInside{0};

private:
    // One run spans prepareInput to the end of generate.
    void enter() {
        ++runsStarted;
        int now = ++inside;
        int seen = mostInside.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored its count
        // or another has stored one at least as high.
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }

    std::shared_ptr<const std::vector<std::string>> pieces_;
    std::size_t scriptLength_ = 0;
    bool endless_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> prompts_;
    nlohmann::json templateContext_;
    std::optional<GenerateParameters> parameters_;
};

// A loader that counts its loads, can hold them at a gate, and builds what `behaviour` says
// (by default a container over an empty script). Copies of function() share its state.
class FakeLoader {
public:
    using Behaviour = std::function<std::shared_ptr<ModelContainer>(int loadNumber,
                                                                    const std::filesystem::path&)>;

    FakeLoader() : state_(std::make_shared<State>()) {}

    // The returned function holds the state by shared pointer, so it stays usable after the
    // FakeLoader itself is gone.
    ModelContainerLoader function() const {
        return
            [state = state_](const std::filesystem::path& folder) { return state->load(folder); };
    }

    void setBehaviour(Behaviour behaviour) {
        std::lock_guard lock(state_->mutex);
        state_->behaviour = std::move(behaviour);
    }
    // Loads that start from now on wait until releaseLoads().
    void holdLoads() {
        std::lock_guard lock(state_->mutex);
        state_->gate = std::make_shared<Gate>();
    }
    void releaseLoads() {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(state_->mutex);
            // The gate is taken out under the lock, so later loads pass freely, and opened after
            // the lock is dropped. Gates never close again, which is why holdLoads makes a new one
            // each time.
            gate = std::exchange(state_->gate, nullptr);
        }
        if (gate) gate->open();
    }

    int loads() const { return state_->loads.load(); }
    // Counts loads that have started, including those still held at the gate.
    bool waitForLoads(int count) const {
        return eventually([&] { return loads() >= count; });
    }
    std::vector<std::filesystem::path> folders() const {
        std::lock_guard lock(state_->mutex);
        return state_->folders;
    }

    static std::shared_ptr<ModelContainer> containerOver(std::unique_ptr<ModelContext> context) {
        return std::make_shared<ModelContainer>(std::move(context));
    }

private:
    struct State {
        std::mutex mutex;
        std::atomic<int> loads{0};
        std::vector<std::filesystem::path> folders;
        std::shared_ptr<Gate> gate;
        Behaviour behaviour;

        std::shared_ptr<ModelContainer> load(const std::filesystem::path& folder) {
            std::shared_ptr<Gate> waitAt;
            Behaviour make;
            int number = 0;
            {
                // Folder, gate, behaviour and number are taken in one locked step, so load number
                // n matches folders[n - 1] and later changes do not affect a load already under
                // way.
                std::lock_guard lock(mutex);
                folders.push_back(folder);
                waitAt = gate;
                make = behaviour;
                number = ++loads;
            }
            // Waits outside the lock, since releaseLoads needs that same mutex to reach the gate.
            // The wait's result is ignored, so a held load goes on after the default ten seconds.
            if (waitAt) waitAt->wait();
            if (make) return make(number, folder);
            return containerOver(std::make_unique<FakeModelContext>());
        }
    };
    std::shared_ptr<State> state_;
};

} // namespace quillora::platform::llm::fake
