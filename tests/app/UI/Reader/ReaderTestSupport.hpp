#pragma once

#include "app/UI/Reader/ReaderViewModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The reader view model's tests run on a hand-drained main thread and a hand-driven clock, so
// that every time limit and every late arrival is a step the test takes.
namespace quillora::test {

using app::ReaderViewModel;
using RowState = ReaderViewModel::RowState;
using namespace std::chrono_literals;

// An on-device translator whose every answer the test scripts: availability per direction,
// preparation that succeeds, fails or waits, and translations that answer, fail or wait
// (until released or stopped).
class ScriptedSystemTranslator final : public SystemTranslator {
public:
    SystemLanguageAvailability available = SystemLanguageAvailability::installed();
    // Thrown by prepare(); none means success.
    std::exception_ptr prepareError;
    // Translation of a text; absent means "echo with a marker".
    std::function<std::string(const std::string&)> answer;

    void holdTranslations() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void holdPreparation() {
        std::lock_guard lock(mutex_);
        holdPrepare_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
            holdPrepare_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::string> translated() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::optional<std::string>> sources() const {
        std::lock_guard lock(mutex_);
        return sources_;
    }
    int preparations() const {
        std::lock_guard lock(mutex_);
        return preparations_;
    }

    SystemLanguageAvailability availability(const std::string&, const std::string&) const override {
        return available;
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    void prepare(const std::string&, const std::string&, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++preparations_;
        changed_.wait(lock, stop, [&] { return !holdPrepare_; });
        if (stop.stop_requested()) throw CancellationError{};
        if (prepareError) std::rethrow_exception(prepareError);
    }
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>&, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        texts_.push_back(text);
        sources_.push_back(source);
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return !hold_; });
        if (stop.stop_requested()) throw CancellationError{};
        lock.unlock();
        return answer ? answer(text) : "译:" + text;
    }
    // Waits (real time) until `count` translations were asked for.
    bool waitForTranslations(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return texts_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool hold_ = false;
    bool holdPrepare_ = false;
    int preparations_ = 0;
    std::vector<std::string> texts_;
    std::vector<std::optional<std::string>> sources_;
};

// Private shared objects of one test, and a way to build the view model over them.
class ReaderFixture : public ::testing::Test {
protected:
    void TearDown() override {
        viewModel.reset();
        // Background work of the runs (engine calls, metrics) still refers to these objects.
        EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
        mainThread->runPending();
    }

    ReaderViewModel::Services services() {
        return {{&cache, nullptr, &metrics, &context, &clock}, &prompter, translator};
    }

    ReaderViewModel& make() {
        viewModel = std::make_unique<ReaderViewModel>(
            settings, [this](const std::string& id) { return resolve(id); },
            [this](const std::string& url, WebPageFetcher::Origin origin, std::stop_token stop) {
                return fetch(url, origin, stop);
            },
            [this](const std::filesystem::path& file, std::stop_token stop) {
                return import(file, stop);
            },
            services());
        return *viewModel;
    }

    // Drains the main thread until `done()` or five seconds of real time. Polls, since some
    // conditions (a call reaching a fake, a thread asleep) change without posting anything.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (true) {
            mainThread->runPending();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Runs what is posted for a short while of real time (for work that is not expected to
    // change anything: nothing to wait for).
    void drain(std::chrono::milliseconds time = 100ms) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            mainThread->runPending();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Lets every background thread end and runs what they queued.
    void settle() {
        // Threads end without posting anything, so this polls instead of waiting for posts.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (int round = 0; round < 3; ++round) {
            while (BackgroundThreads::running() > 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                mainThread->runPending();
                std::this_thread::sleep_for(1ms);
            }
            mainThread->runPending();
        }
        EXPECT_EQ(BackgroundThreads::running(), 0);
    }
    bool idle() const { return viewModel && !viewModel->isRunning(); }

    std::vector<std::string> translations() const {
        std::vector<std::string> out;
        for (const auto& row : viewModel->rows())
            out.push_back(row.translation);
        return out;
    }
    std::vector<RowState::Kind> kinds() const {
        std::vector<RowState::Kind> out;
        for (const auto& row : viewModel->rows())
            out.push_back(row.state.kind);
        return out;
    }

    TempDir dir{"reader-view-model"};
    UserDefaults defaults{dir.path() / "defaults.json"};
    AppSettings settings{defaults};
    ManualClock clock;
    TranslationCache cache{4096}; // room for a long document
    TranslationMetrics metrics{defaults, clock};
    PromptContext context;
    SystemLanguagePackPrompter prompter{defaults};
    std::shared_ptr<ScriptedSystemTranslator> translator =
        std::make_shared<ScriptedSystemTranslator>();
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    ScopedMainThread scopedMainThread{mainThread};

    // What the view model is given; tests replace them.
    std::function<ReaderViewModel::EngineResolution(const std::string&)> resolve =
        [](const std::string&) { return ReaderViewModel::EngineResolution::onDevice(); };
    std::function<std::string(const std::string&, WebPageFetcher::Origin, std::stop_token)> fetch =
        [](const std::string&, WebPageFetcher::Origin, std::stop_token) -> std::string {
        throw CloudEngineError::emptyResponse();
    };
    std::function<DocumentImporter::ImportedDocument(const std::filesystem::path&, std::stop_token)>
        import = [](const std::filesystem::path&,
                    std::stop_token) -> DocumentImporter::ImportedDocument {
        throw DocumentImportError::unreadable();
    };
    std::unique_ptr<ReaderViewModel> viewModel;
};

} // namespace quillora::test
