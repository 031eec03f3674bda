#include "app/App/QtMainThreadDispatcher.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/NotificationHub.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace quillora;

TEST(QtMainThreadDispatcher, runsWorkFromOtherThreadsOnTheEventLoopThread) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto dispatcher = std::make_shared<app::QtMainThreadDispatcher>(&app);
    ScopedMainThread scope(dispatcher);

    std::vector<int> order;
    bool allOnMain = true;
    NotificationHub hub;
    int notified = 0;
    auto reg = hub.addObserver("qx.localModelsDidChange", [&](const auto&) {
        allOnMain = allOnMain && dispatcher->isMainThread();
        ++notified;
        app.quit();
    });
    std::thread worker([&] {
        allOnMain = allOnMain && !dispatcher->isMainThread();
        for (int i = 0; i < 3; ++i)
            MainThread::post([&, i] {
                allOnMain = allOnMain && dispatcher->isMainThread();
                order.push_back(i);
            });
        hub.post("qx.localModelsDidChange");
    });
    worker.join();
    QTimer::singleShot(5000, &app, &QCoreApplication::quit); // a failure must not hang
    app.exec();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(allOnMain);
}

// The program's end, over and over: the loop ends while background work finishes, then the
// windows and the application go while more of it finishes. Work that arrives after the loop
// has ended is dropped, never run on the worker's thread, and no worker queues onto the
// application as it goes.
TEST(QtMainThreadDispatcher, endingTheProgramWhileWorkersFinishRunsNoWorkOffTheLoop) {
    using namespace std::chrono_literals;
    ScopedMainThread restoredAfter(nullptr);
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    constexpr int rounds = 2000;
    constexpr int early = 2; // workers whose work runs before the loop ends
    constexpr int late = 3;  // workers that finish while the program ends
    auto offTheLoop = std::make_shared<std::atomic<int>>(0);
    int roundsWithAllEarlyWork = 0;
    for (int round = 0; round < rounds && offTheLoop->load() == 0; ++round) {
        {
            QCoreApplication application(argc, argv);
            auto dispatcher = std::make_shared<app::QtMainThreadDispatcher>(&application);
            ProgramMainThread interfaceThread(dispatcher);
            // Stands for a window: touched only by work posted to the interface thread.
            auto touches = std::make_unique<int>(0);
            auto alive = std::make_shared<int>(0);
            auto loopEnded = std::make_shared<std::atomic<bool>>(false);
            auto deliver = [offTheLoop, dispatcher, app = &application](int* view) {
                if (!dispatcher->isMainThread()) {
                    ++*offTheLoop;
                    return;
                }
                if (++*view == 2 * early) app->quit();
            };
            for (int k = 0; k < early + late; ++k) {
                const bool waits = k >= early;
                const bool started =
                    BackgroundThreads::start([loopEnded, deliver, waits, view = touches.get(),
                                              token = std::weak_ptr<const void>(alive)] {
                        while (waits && !loopEnded->load())
                            std::this_thread::yield();
                        MainThread::post([deliver, view] { deliver(view); });
                        MainThread::postWhileAlive(token, [deliver, view] { deliver(view); });
                    });
                ASSERT_TRUE(started);
            }
            QTimer::singleShot(5000, &application, &QCoreApplication::quit); // must not hang
            QCoreApplication::exec();
            interfaceThread.end();
            if (*touches == 2 * early) ++roundsWithAllEarlyWork;
            loopEnded->store(true);
            // The window, then the application, go while the late workers post.
            alive.reset();
            touches.reset();
        }
        ASSERT_TRUE(BackgroundThreads::waitForAll(10s)) << "round " << round;
    }
    EXPECT_EQ(offTheLoop->load(), 0) << "work ran on a worker's thread after the loop ended";
    EXPECT_EQ(roundsWithAllEarlyWork, rounds) << "work posted while the loop ran was lost";
}
