/*
 * Tests how the backend loads, shares and drops models, using a fake loader whose loads can be
 * held, counted and made to fail. Requests run on other threads and meet in a table keyed by model
 * identifier, where later callers join a load already under way. Tests of sharing follow a fixed
 * order: hold the loads, wait until one has started, wait until the second caller has joined, then
 * release. Memory pressure empties the table but leaves running loads to their waiters. The last
 * tests send pressure through a monitor and a hand-driven main thread.
 */
#include "platform/llm/CPUBackend.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "platform/llm/CPUTokenStreamGenerator.hpp"
#include "tests/platform/llm/backend/FakeModel.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace quillora::platform::llm {
namespace {

using fake::eventually;
using fake::FakeLoader;
using fake::FakeModelContext;

const std::string modelID = "local.llm.test";
const std::filesystem::path folder = "/models/local.llm.test";

class CPUBackendTest : public testing::Test {
protected:
    void TearDown() override {
        // Comes first because a test may end with its loads still held, and a pre-load stuck there
        // would make the wait below time out.
        loader.releaseLoads();
        // Pre-loads run on detached threads; none may outlive the test that started it.
        EXPECT_TRUE(BackgroundThreads::waitForAll(std::chrono::seconds(5)));
    }

    // Runs container() on another thread.
    std::future<std::shared_ptr<ModelContainer>>
    request(const std::string& id = modelID, const std::filesystem::path& where = folder) {
        // Identifier and folder are captured by value, since the arguments may be temporaries that
        // are gone before the new thread reads them.
        return std::async(std::launch::async,
                          [this, id, where] { return backend->container(where, id); });
    }

    // Uses up the future, so it can be called once for each. Exceptions other than ModelLoadError
    // pass through and fail the test.
    static std::string errorOf(std::future<std::shared_ptr<ModelContainer>>& result) {
        try {
            result.get();
        } catch (const ModelLoadError& e) {
            return e.what();
        }
        return "no error";
    }

    quillora::test::ScopedLogCapture log;
    FakeLoader loader;
    ManualClock clock;
    // Built from loader and clock, so it must be declared after them: members are initialized in
    // this order and destroyed in reverse.
    std::shared_ptr<CPUBackend> backend = CPUBackend::create(loader.function(), clock);
};

TEST_F(CPUBackendTest, makesGeneratorsWithoutLoading) {
    EXPECT_EQ(backend->name(), "CPU");
    auto generator = std::dynamic_pointer_cast<const CPUTokenStreamGenerator>(
        backend->makeGenerator(folder, modelID));
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->backend(), backend);
    EXPECT_EQ(generator->directory(), folder);
    EXPECT_EQ(generator->modelID(), modelID);
    // Making a generator must stay cheap; the model is loaded only when a container is needed.
    EXPECT_EQ(loader.loads(), 0);
}

TEST_F(CPUBackendTest, concurrentCallersShareOneLoad) {
    loader.holdLoads();
    auto first = request();
    ASSERT_TRUE(loader.waitForLoads(1));
    auto second = request();
    // Without this wait the second request could arrive after the load had ended, and the test
    // would pass without two callers ever sharing a running load.
    ASSERT_TRUE(eventually([&] { return backend->callersSharing(modelID) == 2; }));
    loader.releaseLoads();

    auto a = first.get();
    auto b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(loader.loads(), 1);
    // A loaded model is kept: a later request gets it at once.
    EXPECT_EQ(backend->container(folder, modelID), a);
    EXPECT_EQ(loader.loads(), 1);
}

TEST_F(CPUBackendTest, requestsShareByIdentifierWhateverFolderTheyName) {
    auto a = backend->container(folder, modelID);
    auto b = backend->container("/elsewhere", modelID);
    EXPECT_EQ(a, b);
    // Only the first caller's folder is read; the second call gets the loaded model and /elsewhere
    // is never opened.
    EXPECT_EQ(loader.folders(), std::vector<std::filesystem::path>{folder});
}

TEST_F(CPUBackendTest, differentModelsLoadIndependently) {
    // The first load finishes only after the second one has.
    auto secondDone = std::make_shared<fake::Gate>();
    // Loads are numbered in starting order. If they ran one after another, load 2 could not open
    // the gate that load 1 is waiting at.
    loader.setBehaviour([secondDone](int number, const std::filesystem::path&) {
        if (number == 1)
            secondDone->wait();
        else
            secondDone->open();
        return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
    });
    auto slow = request("local.llm.a", "/models/a");
    // Makes sure model a is load 1. Otherwise b could become number 1 and wait on this thread.
    ASSERT_TRUE(loader.waitForLoads(1));
    auto quick = backend->container("/models/b", "local.llm.b");
    EXPECT_NE(quick, nullptr);
    EXPECT_NE(slow.get(), quick);
    EXPECT_EQ(backend->residentModelCount(), 2u);
}

TEST_F(CPUBackendTest, failedLoadReachesEveryWaiterAndNextRequestLoadsAgain) {
    loader.setBehaviour(
        [](int number, const std::filesystem::path&) -> std::shared_ptr<ModelContainer> {
            if (number == 1) throw ModelLoadError("模型文件已损坏");
            return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
        });
    loader.holdLoads();
    auto first = request();
    ASSERT_TRUE(loader.waitForLoads(1));
    auto second = request();
    ASSERT_TRUE(eventually([&] { return backend->callersSharing(modelID) == 2; }));
    loader.releaseLoads();

    EXPECT_EQ(errorOf(first), "模型文件已损坏");
    EXPECT_EQ(errorOf(second), "模型文件已损坏");
    // The second waiter receives the shared error and does not start a load of its own.
    EXPECT_EQ(loader.loads(), 1);
    // The failed entry has left the table, which is what lets the next request load again.
    EXPECT_EQ(backend->residentModelCount(), 0u);

    EXPECT_NE(backend->container(folder, modelID), nullptr);
    EXPECT_EQ(loader.loads(), 2);
}

TEST_F(CPUBackendTest, memoryPressureDuringLoadLetsItFinishForItsWaiters) {
    loader.holdLoads();
    auto first = request();
    ASSERT_TRUE(loader.waitForLoads(1));
    auto second = request();
    ASSERT_TRUE(eventually([&] { return backend->callersSharing(modelID) == 2; }));

    backend->handleMemoryPressure();
    // The table is empty although the load is still running; its two callers keep their hold on
    // the result.
    EXPECT_EQ(backend->residentModelCount(), 0u);
    loader.releaseLoads();

    auto loaded = first.get();
    EXPECT_EQ(second.get(), loaded);
    auto reloaded = backend->container(folder, modelID);
    // The old container is still held here, so the new one cannot have the same address by chance.
    EXPECT_NE(reloaded, loaded);
    EXPECT_EQ(loader.loads(), 2);
    EXPECT_NE(log.sink().allText().find("内存压力：已卸载全部本地大模型（下次翻译自动重载）"),
              std::string::npos);
}

TEST_F(CPUBackendTest, failedLoadAfterMemoryPressureLeavesNewerLoadInPlace) {
    // The old load fails after pressure emptied the table and a new load was stored: its
    // waiter must not remove the newer entry.
    loader.setBehaviour(
        [](int number, const std::filesystem::path&) -> std::shared_ptr<ModelContainer> {
            if (number == 1) throw ModelLoadError("读取中断");
            return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
        });
    loader.holdLoads();
    auto old = request();
    ASSERT_TRUE(loader.waitForLoads(1));
    backend->handleMemoryPressure();
    auto newer = request();
    // The newer load must have started before the old one is allowed to fail, or there would be no
    // newer entry to protect.
    ASSERT_TRUE(loader.waitForLoads(2));
    loader.releaseLoads();

    EXPECT_EQ(errorOf(old), "读取中断");
    auto container = newer.get();
    EXPECT_EQ(backend->residentModelCount(), 1u);
    EXPECT_EQ(backend->container(folder, modelID), container);
    // A third load would mean that the old waiter had removed the newer entry.
    EXPECT_EQ(loader.loads(), 2);
}

TEST_F(CPUBackendTest, logsLoadTimeOfEachModel) {
    loader.setBehaviour([this](int, const std::filesystem::path&) {
        // The manual clock moves by 2460 ms during the load, which the message rounds to 2.5s.
        clock.advance(std::chrono::milliseconds(2460));
        return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
    });
    backend->container(folder, modelID);
    auto records = log.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "engine");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, "CPU 模型加载完成：local.llm.test（2.5s）");
}

TEST_F(CPUBackendTest, preloadThenRequestSharesTheLoad) {
    loader.holdLoads();
    backend->preload(folder, modelID);
    // The pre-load must own the load before the request arrives, so that the request is the one
    // that joins. The pre-load itself is one of the two callers counted below.
    ASSERT_TRUE(loader.waitForLoads(1));
    auto translation = request();
    ASSERT_TRUE(eventually([&] { return backend->callersSharing(modelID) == 2; }));
    loader.releaseLoads();

    EXPECT_NE(translation.get(), nullptr);
    EXPECT_EQ(loader.loads(), 1);
    // The pre-load thread writes its message after the load and may still be running when the
    // request already has its model, so the log is read only after this wait.
    ASSERT_TRUE(BackgroundThreads::waitForAll(std::chrono::seconds(5)));
    EXPECT_NE(log.sink().allText().find("本地大模型预热完成：local.llm.test"), std::string::npos);
}

TEST_F(CPUBackendTest, failedPreloadOnlyLogsAndFirstRequestRetries) {
    loader.setBehaviour(
        [](int number, const std::filesystem::path&) -> std::shared_ptr<ModelContainer> {
            if (number == 1) throw ModelLoadError("找不到 config.json");
            return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
        });
    backend->preload(folder, modelID);
    ASSERT_TRUE(BackgroundThreads::waitForAll(std::chrono::seconds(5)));
    auto records = log.sink().records();
    // One record only: a failed load writes no load-time message, and the error never reaches the
    // caller of preload.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::notice);
    EXPECT_EQ(records[0].message, "本地大模型预热失败（首次翻译时将重试）：找不到 config.json");

    EXPECT_NE(backend->container(folder, modelID), nullptr);
    EXPECT_EQ(loader.loads(), 2);
}

TEST_F(CPUBackendTest, preloadReturnsAtOnce) {
    loader.holdLoads();
    backend->preload(folder, modelID); // would hang here if the load ran on this thread
    ASSERT_TRUE(loader.waitForLoads(1));
    // The load is still held at this point; TearDown releases it and waits for the thread.
    EXPECT_EQ(backend->callersSharing(modelID), 1u);
}

TEST_F(CPUBackendTest, memoryPressureEventFromMonitorEmptiesTableOnMainThread) {
    quillora::test::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the monitor reads it.
    std::ofstream(dir / "memory") << "some avg10=55.00 avg60=20.00 avg300=5.00 total=123456\n"
                                     "full avg10=30.00 avg60=10.00 avg300=2.00 total=65432\n";
    auto mainThread = std::make_shared<ManualMainThread>();
    // Replaces the main thread before the monitor polls, so that the event waits in a queue until
    // runPending.
    ScopedMainThread scoped(mainThread);

    backend->container(folder, modelID);
    auto& monitor = backend->watchMemoryPressure(
        {.pressureFile = dir / "memory", .meminfoFile = dir / "meminfo"});
    // Only the pressure file exists in this folder, so the critical level comes from its figures.
    EXPECT_EQ(monitor.poll(), MemoryPressureLevel::critical);
    // Delivered on the main thread, not on the polling one.
    EXPECT_EQ(backend->residentModelCount(), 1u);
    EXPECT_EQ(mainThread->runPending(), 1u);
    EXPECT_EQ(backend->residentModelCount(), 0u);
    backend->container(folder, modelID);
    EXPECT_EQ(loader.loads(), 2);
}

// The queued event still runs after the backend has gone, so it must not depend on the backend
// being alive.
TEST_F(CPUBackendTest, monitorEventAfterBackendIsGoneDoesNothing) {
    quillora::test::TempDir dir;
    std::ofstream(dir / "memory") << "some avg10=55.00 avg60=20.00 avg300=5.00 total=1\n";
    auto mainThread = std::make_shared<ManualMainThread>();
    ScopedMainThread scoped(mainThread);
    backend->watchMemoryPressure({.pressureFile = dir / "memory"}).poll();
    // Drops the fixture's reference between the poll and the delivery. TearDown does not use
    // backend, so it may stay null.
    backend.reset();
    EXPECT_EQ(mainThread->runPending(), 1u);
    EXPECT_EQ(log.sink().allText().find("内存压力"), std::string::npos);
}

} // namespace
} // namespace quillora::platform::llm
