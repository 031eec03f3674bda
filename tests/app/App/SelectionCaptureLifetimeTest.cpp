// The selection use case going while its captures still run, as when the program quits during
// a simulated copy: the destructor neither waits for them nor serves the event loop, and a
// capture that ends afterwards touches nothing of the use case. The captures are stand-ins that
// hop to the interface thread as the real clipboard strategies do.

#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "platform/x11/InterfaceThread.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;
using app::SelectionTranslation;
using app::TextCaptureService;
using test::pumpUntil;

namespace {

// A capture strategy that finds nothing, after a hop to the interface thread (as the clipboard
// strategies make) and, when told to, after waiting until released, deaf to the stop.
struct StandInCapture {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = true;

    CaptureProvider provider(const std::shared_ptr<platform::SystemClipboard>& clipboard) {
        return {CaptureMethod::clipboardSimulated,
                [this, clipboard](std::stop_token) -> std::optional<std::string> {
                    ++started;
                    platform::onInterfaceThread([&] { return clipboard->changeCount(); });
                    {
                        std::unique_lock lock(mutex);
                        holding = true;
                        changed.notify_all();
                        changed.wait(lock, [&] { return released; });
                    }
                    platform::onInterfaceThread([&] { return clipboard->changeCount(); });
                    ++finished;
                    return std::nullopt;
                }};
    }
    void hold() {
        std::lock_guard lock(mutex);
        released = false;
        holding = false;
    }
    // Serves the interface thread meanwhile: the capture hops to it first.
    bool waitUntilHolding() {
        return pumpUntil(
            [&] {
                std::lock_guard lock(mutex);
                return holding;
            },
            10s);
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

class SelectionCaptureLifetimeTest : public test::DisplayTestSuite {
protected:
    std::unique_ptr<SelectionTranslation> makeUseCase() {
        auto clipboard = TextCaptureService::makeSharedClipboard();
        SelectionTranslation::Dependencies d;
        d.settings = &settings;
        d.capture = std::make_shared<const TextCaptureService>(
            clipboard, std::vector<CaptureProvider>{capture.provider(clipboard)});
        d.permissions = &permissions;
        return std::make_unique<SelectionTranslation>(d);
    }
    void TearDown() override {
        capture.release();
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 60s));
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::PermissionChecks permissions;
    StandInCapture capture;
};

} // namespace

TEST_F(SelectionCaptureLifetimeTest, goingWhileACaptureRunsNeitherWaitsNorServesTheEventLoop) {
    auto selection = makeUseCase();
    capture.hold();
    selection->captureAndSpeak();
    ASSERT_TRUE(capture.waitUntilHolding());

    // A timer due now stands for the clipboard monitor, a hot key or a bus call: it must not
    // run inside the destructor, where it would reach an object half gone.
    bool destroying = false;
    bool ranDuringDestruction = false;
    QTimer::singleShot(0, [&] { ranDuringDestruction = destroying; });
    destroying = true;
    selection.reset();
    destroying = false;
    EXPECT_FALSE(ranDuringDestruction) << "the destructor served the event loop";

    // The capture ends long after its use case, hopping to the interface thread once more.
    capture.release();
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    EXPECT_EQ(capture.finished.load(), 1);
}

// Thousands of use cases destroyed at every point of their captures' lives (before the first
// hop, between the hops, after the result was posted): every capture ends, none reaches a use
// case that is gone.
TEST_F(SelectionCaptureLifetimeTest, useCasesGoingAtEveryPointOfTheirCapturesStayOutOfReach) {
    constexpr int kRounds = 3000;
    for (int round = 0; round < kRounds; ++round) {
        auto selection = makeUseCase();
        selection->captureAndSpeak();
        if (round % 2 == 0) selection->captureAndSpeak();
        if (round % 3 == 0) QCoreApplication::processEvents();
        if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(round % 200));
        if (round % 7 == 0) pumpUntil([&] { return selection->capturesRunning() == 0; }, 1s);
        selection.reset();
        if (round % 11 == 0) QCoreApplication::processEvents();
        // Captures left waiting for their hops are served in batches, as the event loop would.
        if (round % 50 == 49) {
            ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 60s));
        }
    }
    EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 120s));
    QCoreApplication::processEvents();
    EXPECT_EQ(capture.finished.load(), capture.started.load());
    // Most captures are stopped before they begin; enough of them run to meet every step.
    EXPECT_GT(capture.started.load(), 0);
}
