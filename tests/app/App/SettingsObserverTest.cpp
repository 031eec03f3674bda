// Writes from many threads at once reach the interface thread as one report each, and none
// reaches an observer that is gone.
#include "app/App/SettingsObserver.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <thread>

using namespace quillora;
using app::SettingsObserver;
using quillora::test::pumpUntil;

namespace {
class SettingsObserverTest : public test::DisplayTestSuite {};
} // namespace

TEST_F(SettingsObserverTest, everyWriteFromEveryThreadIsReportedOnceOnTheInterfaceThread) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    SettingsObserver observer(defaults);
    int reports = 0;
    bool offThread = false;
    const auto main = std::this_thread::get_id();
    QObject::connect(&observer, &SettingsObserver::changed, [&](const std::string&) {
        ++reports;
        offThread = offThread || std::this_thread::get_id() != main;
    });

    constexpr int writers = 4;
    constexpr int rounds = 250; // each write saves the file: 1 250 saves in all
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&defaults, w] {
            for (int i = 0; i < rounds; ++i)
                defaults.set(DefaultsValue(std::int64_t(i)), "stress." + std::to_string(w));
        });
    }
    // The interface thread writes too, meanwhile: reported at once, inside the write.
    for (int i = 0; i < rounds; ++i) {
        defaults.set(DefaultsValue(std::int64_t(i)), "stress.main");
        if (i % 50 == 0) QCoreApplication::processEvents();
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(
        pumpUntil([&] { return reports == (writers + 1) * rounds; }, std::chrono::seconds(20)))
        << reports;
    EXPECT_FALSE(offThread);
}

TEST_F(SettingsObserverTest, reportsStillQueuedForAnObserverThatIsGoneAreDropped) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (std::int64_t i = 0; !stop; ++i)
            defaults.set(DefaultsValue(i), "stress.late");
    });
    int delivered = 0;
    for (int round = 0; round < 100; ++round) {
        auto observer = std::make_unique<SettingsObserver>(defaults);
        int reports = 0;
        QObject::connect(observer.get(), &SettingsObserver::changed,
                         [&reports](const std::string&) { ++reports; });
        ASSERT_TRUE(pumpUntil([&] { return reports > 0; }));
        delivered += reports;
        // Let more reports queue up, then drop the observer: they must find it gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        observer.reset();
        QCoreApplication::processEvents();
    }
    EXPECT_GE(delivered, 100);
    stop = true;
    writer.join();
    QCoreApplication::processEvents();
}
