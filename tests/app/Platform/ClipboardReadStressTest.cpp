// Clipboard reads off the interface thread, thousands of times: racing each other, the owner
// changing under them (the program itself among the owners), owners that never answer, image-
// file OCR's reads, and the clipboard object (or the image capture) going while its reads are
// still out. Every answer reaches a clipboard that is still there, on the interface
// thread, and every read ends.

#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "platform/x11/X11SelectionReader.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QImage>

#include <QThread>

#include <atomic>
#include <mutex>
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
    // What the readers on other threads answered, checked on this thread after each round.
    std::vector<std::optional<std::string>> sideAnswers;
    std::mutex sideMutex;
    int sideChecked = 0;
    test::TempDir folder{"stress-image"};
    const std::string image = (folder / "shot.png").string();
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString(image), "PNG"));

    for (int round = 0; round < rounds(); ++round) {
        auto clipboard = std::make_unique<SystemClipboard>();
        const std::string text = "第" + std::to_string(round) + "次复制";
        owner.ownClipboard(text);
        // The program's own write now and then: reads of it are answered from what it wrote.
        const bool ownWrite = round % 5 == 2;
        if (ownWrite) clipboard->writeText(text + "自己的");
        // (Not one whose side reads need the interface thread: it turns for them, and the
        // answer would come before the clipboard could go.)
        const bool goesEarly = round % 4 == 1 && !ownWrite;
        const int answeredBefore = answered;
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
        std::atomic<std::size_t> sideDone{0};
        for (int t = 0; t < 2; ++t)
            side.emplace_back([&] {
                auto got = clipboard->text(SystemClipboard::Mode::clipboard);
                {
                    std::lock_guard lock(sideMutex);
                    sideAnswers.push_back(std::move(got));
                }
                ++sideDone;
            });
        if (round % 3 == 0) owner.ownClipboard(text + "又一次");
        if (round % 50 == 0) {
            // An owner that never answers: reads with a short limit give up, their late
            // answers (none here) could only reach a closed connection.
            hung.ownPrimary("挂起");
            side.emplace_back([&] {
                const auto content =
                    X11SelectionReader::read({.selection = "PRIMARY", .limit = 20ms});
                EXPECT_TRUE(content.timedOut);
                ++sideDone;
            });
        }
        // A read of the program's own content is served by the interface thread: it turns
        // while they finish.
        if (ownWrite) {
            ASSERT_TRUE(pumpUntil([&] { return sideDone.load() == side.size(); }, 10s)) << round;
        }
        for (auto& thread : side)
            thread.join();
        // The owners answer at once: each read gives one of the texts held meanwhile, or
        // nothing when the program's own text went to the other owner between the read and
        // its answer.
        ASSERT_EQ(sideAnswers.size(), 2u) << round;
        for (const auto& got : sideAnswers) {
            ++sideChecked;
            const bool fits = got == text || got == text + "又一次" ||
                              (ownWrite && (got == text + "自己的" || !got));
            EXPECT_TRUE(fits) << round << ": " << got.value_or("(nothing)");
        }
        sideAnswers.clear();
        if (goesEarly) {
            // Gone before its answer arrived: the answer must be dropped.
            *alive = false;
            clipboard.reset();
            ++dropped;
            QCoreApplication::processEvents();
        } else {
            ++expected;
            ASSERT_TRUE(pumpUntil([&] { return answered > answeredBefore; }, 5s)) << round;
            *alive = false;
            clipboard.reset();
        }
        if (round % 10 == 7) {
            // Image-file OCR's read, its capture sometimes gone before the answer.
            owner.ownClipboard(image);
            auto shared = app::TextCaptureService::makeSharedClipboard();
            auto files = std::make_unique<app::FileManagerImageCapture>(shared);
            shared.reset(); // the read holds the last share
            // Shared with the answer, which must never come once the capture is gone.
            auto chosen = std::make_shared<std::optional<app::ChosenImage>>();
            auto gone = std::make_shared<bool>(false);
            files->chooseImageFile([chosen, gone](std::optional<app::ChosenImage> read) {
                EXPECT_FALSE(*gone) << "an answer reached an image capture gone";
                *chosen = std::move(read);
            });
            if (round % 20 == 7) {
                *gone = true;
                files.reset();
            } else {
                ASSERT_TRUE(pumpUntil([&] { return chosen->has_value(); }, 5s)) << round;
                EXPECT_EQ((*chosen)->path, image);
                EXPECT_NE((*chosen)->pixels, nullptr);
            }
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
    EXPECT_EQ(sideChecked, 2 * rounds());
}
