/*
 * Keeps a table of shared futures, one per model identifier, through which requests either start a
 * load or join one. Generators and pre-loads both go through container(), so a pre-loaded model is
 * the one a later translation finds. A memory-pressure monitor empties the table from its own
 * callback. The table and the monitor pointer change under one mutex, while loading and freeing
 * models happen outside it.
 */
#include "platform/llm/CPUBackend.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "platform/llm/CPUTokenStreamGenerator.hpp"
#include "platform/llm/ModelFactory.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace quillora::platform::llm {
namespace {

std::string secondsText(std::chrono::nanoseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
    return text;
}

} // namespace

CPUBackend::CPUBackend(ModelContainerLoader loader, Clock& clock)
    : loader_(std::move(loader)), clock_(clock) {}

// std::make_shared cannot reach the private constructor, hence the plain new. Handing the object
// out only as a shared_ptr is what lets the other methods use shared_from_this() and
// weak_from_this().
std::shared_ptr<CPUBackend> CPUBackend::create(ModelContainerLoader loader, Clock& clock) {
    return std::shared_ptr<CPUBackend>(new CPUBackend(std::move(loader), clock));
}

const std::shared_ptr<CPUBackend>& CPUBackend::shared() {
    static const std::shared_ptr<CPUBackend> backend = [] {
        auto made =
            create([](const std::filesystem::path& folder) { return loadModelContainer(folder); });
        // This has to follow create(): the monitor's callback captures weak_from_this(), which is
        // empty until a shared_ptr owns the backend.
        made->watchMemoryPressure();
        return made;
    }();
    return backend;
}

std::shared_ptr<const TokenStreamGenerator>
CPUBackend::makeGenerator(const std::filesystem::path& modelDirectory, const std::string& modelID) {
    return std::make_shared<CPUTokenStreamGenerator>(shared_from_this(), modelDirectory, modelID);
}

void CPUBackend::preload(const std::filesystem::path& modelDirectory, const std::string& modelID) {
    const bool started =
        BackgroundThreads::start([backend = weak_from_this(), modelDirectory, modelID] {
            auto self = backend.lock();
            if (!self) return;
            try {
                // The returned pointer is dropped, since the table keeps the model for the first
                // request. After a failure container() has removed the entry, so that request
                // loads afresh.
                self->container(modelDirectory, modelID);
                Log::engine().info("本地大模型预热完成：%{public}s", modelID);
            } catch (...) {
                Log::engine().notice("本地大模型预热失败（首次翻译时将重试）：%{public}s",
                                     FriendlyErrors::message(std::current_exception()));
            }
        });
    if (!started)
        Log::engine().notice("本地大模型预热失败（首次翻译时将重试）：%{public}s",
                             std::string(BackgroundThreads::startFailureMessage));
}

std::shared_ptr<ModelContainer> CPUBackend::container(const std::filesystem::path& directory,
                                                      const std::string& modelID) {
    std::shared_ptr<LoadEntry> entry;
    std::optional<std::promise<std::shared_ptr<ModelContainer>>> loadHere;
    {
        std::lock_guard lock(mutex_);
        auto found = loads_.find(modelID);
        if (found != loads_.end()) {
            entry = found->second;
        } else {
            // The entry enters the table before the load starts, so a caller arriving meanwhile
            // finds it and waits instead of loading a second copy.
            loadHere.emplace();
            entry = std::make_shared<LoadEntry>(LoadEntry{loadHere->get_future().share()});
            loads_.emplace(modelID, entry);
        }
    }
    // The first caller loads on its own thread; later callers wait on its result.
    if (loadHere) {
        try {
            loadHere->set_value(load(directory, modelID));
        } catch (...) {
            // Storing the error instead of letting it escape here hands it to the waiters too;
            // this caller rethrows it from get() below.
            loadHere->set_exception(std::current_exception());
        }
    }
    try {
        return entry->result.get();
    } catch (...) {
        // The first caller to see the failure removes the entry, unless memory pressure or an
        // earlier caller has already replaced it with a newer load.
        std::lock_guard lock(mutex_);
        auto found = loads_.find(modelID);
        if (found != loads_.end() && found->second == entry) loads_.erase(found);
        throw;
    }
}

std::shared_ptr<ModelContainer> CPUBackend::load(const std::filesystem::path& directory,
                                                 const std::string& modelID) {
    auto started = clock_.monotonicNow();
    auto loaded = loader_(directory);
    // A loader that returns null instead of throwing is turned into an error, so container() never
    // hands out a null model.
    if (!loaded) throw ModelLoadError("本地模型加载失败");
    Log::engine().info("CPU 模型加载完成：%{public}s（%{public}ss）", modelID,
                       secondsText(clock_.monotonicNow() - started));
    return loaded;
}

void CPUBackend::handleMemoryPressure() {
    std::map<std::string, std::shared_ptr<LoadEntry>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(loads_);
    }
    // The models themselves are freed here, outside the lock, once no generation holds them.
    released.clear();
    Log::engine().notice("内存压力：已卸载全部本地大模型（下次翻译自动重载）");
}

std::size_t CPUBackend::residentModelCount() const {
    std::lock_guard lock(mutex_);
    return loads_.size();
}

// With one caller loading and one waiting, the use count is 3 (their two copies and the table's),
// so the answer is 2. Callers still waiting on a load that memory pressure dropped from the table
// are not counted.
std::size_t CPUBackend::callersSharing(const std::string& modelID) const {
    std::lock_guard lock(mutex_);
    auto found = loads_.find(modelID);
    // Every caller copies the entry under this lock; the table holds one more reference.
    return found == loads_.end() ? 0 : static_cast<std::size_t>(found->second.use_count() - 1);
}

MemoryPressureMonitor& CPUBackend::watchMemoryPressure(MemoryPressureMonitor::Options options) {
    auto monitor = std::make_unique<MemoryPressureMonitor>(
        std::move(options),
        [backend = weak_from_this()](MemoryPressureLevel) {
            if (auto self = backend.lock()) self->handleMemoryPressure();
        },
        clock_);
    monitor->start();
    auto& watching = *monitor;
    // Declared outside the locked block so that the replaced monitor is destroyed after the mutex
    // is released. Its destructor may join a polling thread that is itself waiting for this mutex
    // in handleMemoryPressure().
    std::unique_ptr<MemoryPressureMonitor> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(memoryPressure_, std::move(monitor));
    }
    return watching;
}

} // namespace quillora::platform::llm
