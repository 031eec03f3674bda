#pragma once

#include "core/Base/Clock.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "platform/llm/MemoryPressureMonitor.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillora::platform::llm {

// The local-model backend over our CPU runtime. Keeps every loaded model for reuse, keyed by
// model identifier; concurrent requests for one model share one load, which runs on the
// thread of the first caller while the others wait on its shared result (never on a pool
// thread waiting for work queued to the same pool). Lets go of every model under memory
// pressure. Always owned by a shared_ptr: its generators and pre-loads refer back to it.
class CPUBackend final : public quillora::LocalLLMBackendProvider,
                         public std::enable_shared_from_this<CPUBackend> {
public:
    // `loader` turns a model folder into a container and throws on failure (tests inject a fake);
    // `clock` times loads for the log and paces the memory-pressure monitor; it must outlive the
    // backend.
    static std::shared_ptr<CPUBackend> create(ModelContainerLoader loader,
                                              Clock& clock = Clock::system());
    // The process's backend: the runtime's loader, watching the machine's memory pressure.
    static const std::shared_ptr<CPUBackend>& shared();

    std::string name() const override { return "CPU"; }
    // A CPUTokenStreamGenerator over this backend; never null, loads nothing.
    std::shared_ptr<const TokenStreamGenerator>
    makeGenerator(const std::filesystem::path& modelDirectory, const std::string& modelID) override;
    // Loads the model on a background thread and logs the outcome; returns at once. The thread
    // holds the backend only weakly until it starts.
    void preload(const std::filesystem::path& modelDirectory, const std::string& modelID) override;

    // The loaded model, loading it first if no load of `modelID` is running or done. Blocking;
    // throws the load's error unchanged, to every caller that waited on that load. Entries are
    // keyed by identifier alone: the first request's folder is the one loaded.
    std::shared_ptr<ModelContainer> container(const std::filesystem::path& directory,
                                              const std::string& modelID);

    // What memory pressure does: forgets every loading and loaded model and logs it. Loads
    // already running still finish for the callers waiting on them, and generations keep the
    // container they hold until they end; the next request loads again.
    void handleMemoryPressure();
    // The number of models loading or loaded.
    std::size_t residentModelCount() const;
    // Callers inside container() holding the current load of `modelID`, waiting on it or about
    // to return its result. Lets tests see that a second caller joined a running load.
    std::size_t callersSharing(const std::string& modelID) const;

    // Starts a memory-pressure monitor, kept by the backend, whose events call
    // handleMemoryPressure(). The monitor holds the backend weakly. Returns it so that callers
    // (tests) may poll it.
    MemoryPressureMonitor& watchMemoryPressure(MemoryPressureMonitor::Options options = {});

private:
    using LoadResult = std::shared_future<std::shared_ptr<ModelContainer>>;
    struct LoadEntry {
        LoadResult result;
    };

    CPUBackend(ModelContainerLoader loader, Clock& clock);
    std::shared_ptr<ModelContainer> load(const std::filesystem::path& directory,
                                         const std::string& modelID);

    ModelContainerLoader loader_;
    Clock& clock_;
    // Guards loads_ only while looking up, inserting or removing; never held during a load.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LoadEntry>> loads_;
    std::unique_ptr<MemoryPressureMonitor> memoryPressure_;
};

} // namespace quillora::platform::llm
