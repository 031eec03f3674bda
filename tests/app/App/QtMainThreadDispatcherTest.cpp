#include "app/App/QtMainThreadDispatcher.hpp"
#include "core/Base/NotificationHub.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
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
