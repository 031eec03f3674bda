// Clipboard reads off the interface thread, thousands of times: racing each other, the owner
// changing under them, owners that never answer, and the clipboard object going while its
// reads are still out. Every answer reaches a clipboard that is still there, on the interface
// thread, and every read ends.

#include "core/Base/BackgroundThreads.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "platform/x11/X11SelectionReader.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace quillora;
using namespace std::chrono_literals;
using platform::SystemClipboard;
using platform::X11SelectionReader;
using test::pumpUntil;
using test::X11TestClient;

namespace {

class ClipboardReadStressTest : public test::DisplayTestSuite {
protected:
    static int rounds() {
        const int fromEnvironment = qEnvironmentVariableIntValue("QUILLORA_STRESS_ROUNDS");
        return fromEnvironment > 0 ? fromEnvironment : 1000;
    }
};

} // namespace

TEST_F(ClipboardReadStressTest, readsRacingOwnersAndAClipboardGoingAllEndOutOfHarmsWay) {
    X11TestClient owner;
    X11TestClient hung;
    hung.neverAnswerSelectionRequests();
    QThread* interfaceThread = QThread::currentThread();
    std::atomic<int> wrongThread{0};
    int answered = 0, expected = 0, dropped = 0;
    std::atomic<int> sideReads{0};

    for (int round = 0; round < rounds(); ++round) {
        auto clipboard = std::make_unique<SystemClipboard>();
        const std::string text = "第" + std::to_string(round) + "次复制";
        owner.ownClipboard(text);
        const bool goesEarly = round % 4 == 1;
        auto* alive = new bool(true);
        clipboard->readText(SystemClipboard::Mode::clipboard,
                            [&, alive](std::optional<std::string> got) {
                                if (QThread::currentThread() != interfaceThread) ++wrongThread;
                                EXPECT_TRUE(*alive) << "an answer reached a clipboard gone";
                                ++answered;
                                // The owner may have changed since; the text is one of them.
                                if (got) {
                                    EXPECT_EQ(got->rfind("第", 0), 0u) << *got;
                                }
                            });
        // Readers on other threads at the same time, and an owner change under them.
        std::vector<std::thread> side;
        for (int t = 0; t < 2; ++t)
            side.emplace_back([&] {
                (void)clipboard->text(SystemClipboard::Mode::clipboard);
                ++sideReads;
            });
        if (round % 3 == 0) owner.ownClipboard(text + "又一次");
        if (round % 50 == 0) {
            // An owner that never answers: reads with a short limit give up, their late
            // answers (none here) could only reach a closed connection.
            hung.ownPrimary("挂起");
            side.emplace_back([] {
                const auto content =
                    X11SelectionReader::read({.selection = "PRIMARY", .limit = 20ms});
                EXPECT_TRUE(content.timedOut);
            });
        }
        for (auto& thread : side)
            thread.join();
        if (goesEarly) {
            // Gone before its answer arrived: the answer must be dropped.
            *alive = false;
            clipboard.reset();
            ++dropped;
            QCoreApplication::processEvents();
        } else {
            ++expected;
            const int before = answered;
            ASSERT_TRUE(pumpUntil([&] { return answered > before; }, 5s)) << round;
            *alive = false;
            clipboard.reset();
        }
        // The `alive` flags stay until every read has ended (a dropped answer still holds one).
        if (round % 100 == 99) {
            ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
        }
        (void)alive; // leaked on purpose: a late answer would still read it
    }
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(answered, expected) << dropped << " went early";
    EXPECT_EQ(sideReads.load(), 2 * rounds());
}
