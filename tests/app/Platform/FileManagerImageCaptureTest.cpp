// The image file for image OCR, offered by another X client's clipboard or PRIMARY selection
// as a file manager's copy (text/uri-list) or as pasted paths, else asked for; then read once,
// off the interface thread, and what was read recognised.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/App/ScreenshotOCR.hpp"
#include "app/App/TrayNotices.hpp"
#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/UI/Components/ScreenNotice.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/OCR/ImageFileTypes.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace quillora::test {
namespace {

using app::FileManagerImageCapture;
using namespace std::chrono_literals;

// How long the interface thread may be away: it answers a person at once; the margin is for a
// machine busy with other work (a read of a pipe there held it until a writer came).
constexpr auto interfaceLatency = 250ms;

// Opens `fifo` for writing once a reader has it open, and closes it at once: the reader sees the
// end of the file. Until then, and after, it does nothing; a reader held by the pipe is freed
// after `after`, so that a fault shows as a long stall instead of a hung test.
class PipeReleaser {
public:
    PipeReleaser(std::filesystem::path fifo, std::chrono::milliseconds after)
        : thread_([this, fifo = std::move(fifo), after] {
              const auto due = std::chrono::steady_clock::now() + after;
              while (!stop_) {
                  if (std::chrono::steady_clock::now() >= due) {
                      // Fails with ENXIO while nobody reads.
                      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0) {
                          ::close(fd);
                          released_ = true;
                      }
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~PipeReleaser() {
        stop_ = true;
        thread_.join();
    }
    // Whether a reader was ever found waiting on the pipe.
    bool released() const { return released_; }

private:
    std::atomic<bool> stop_{false}, released_{false};
    std::thread thread_;
};

// Records the size of every image it is given and reads "text" from each.
class RecordingRecognizer final : public TextRecognizer {
public:
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        {
            std::lock_guard lock(mutex_);
            sizes_.emplace_back(image.width, image.height);
        }
        OCRResult result;
        result.imageSize = {static_cast<double>(image.width), static_cast<double>(image.height)};
        result.lines.push_back(OCRLine{"text", Rect(0.1, 0.1, 0.5, 0.2), 0.9, "en", std::nullopt});
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
    std::vector<std::pair<int, int>> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<int, int>> sizes_;
};

class FileManagerImageCaptureTest : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (const char* name : {"shot.png", "photo.JPG"})
            ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string()),
                                   name[0] == 's' ? "PNG" : "JPG"));
        std::ofstream(folder / "notes.txt") << "text";
    }
    std::string file(const char* name) { return (folder / name).string(); }
    std::string uri(const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString(file(name))).toString().toStdString();
    }
    // Waits until this process sees what the other client offers.
    void waitForClipboard(platform::SystemClipboard::Mode mode) {
        pumpUntil([&] {
            return clipboard->text(mode).has_value() || !clipboard->localFiles(mode).empty();
        });
    }

    // Saves a white picture of that size under `name`.
    std::string picture(const char* name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        EXPECT_TRUE(image.save(QString::fromStdString(file(name)), "PNG"));
        return file(name);
    }

    std::vector<std::string> offered() {
        return FileManagerImageCapture::offeredImagePaths(*clipboard);
    }

    TempDir folder{"image-ocr-files"};
    std::shared_ptr<platform::SystemClipboard> clipboard =
        app::TextCaptureService::makeSharedClipboard();
    FileManagerImageCapture capture{clipboard};
};

TEST_F(FileManagerImageCaptureTest, takesTheImageFilesOfAFileManagersCopy) {
    X11TestClient manager;
    manager.ownClipboard(
        file("notes.txt"),
        {{"text/uri-list", uri("notes.txt") + "\r\n" + uri("photo.JPG") + "\r\n" +
                               uri("missing.png") + "\r\n" + uri("shot.png") + "\r\n"}});
    waitForClipboard(platform::SystemClipboard::Mode::clipboard);
    EXPECT_EQ(offered(), (std::vector<std::string>{file("photo.JPG"), file("shot.png")}));
}

TEST_F(FileManagerImageCaptureTest, takesPastedPathsAndThenPrimary) {
    {
        X11TestClient editor;
        editor.ownClipboard("  " + file("shot.png") + "\n" + file("notes.txt") + "\n");
        waitForClipboard(platform::SystemClipboard::Mode::clipboard);
        EXPECT_EQ(offered(), std::vector<std::string>{file("shot.png")});
    }
    X11TestClient terminal;
    terminal.ownClipboard("no paths here");
    terminal.ownPrimary(file("photo.JPG"));
    waitForClipboard(platform::SystemClipboard::Mode::selection);
    EXPECT_EQ(offered(), std::vector<std::string>{file("photo.JPG")});
}

TEST_F(FileManagerImageCaptureTest, withNothingOfferedAChooserAsksAndItsCancelGivesNothing) {
    X11TestClient other;
    other.ownClipboard("nothing");
    other.ownPrimary("nothing either");
    waitForClipboard(platform::SystemClipboard::Mode::selection);
    int answers = 0;
    std::optional<app::ChosenImage> answer = app::ChosenImage{};
    capture.chooseImageFile([&](std::optional<app::ChosenImage> image) {
        ++answers;
        answer = std::move(image);
    });
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "imageFileChooser" && w->isVisible())
                dialog = qobject_cast<QFileDialog*>(w);
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->nameFilters().join(";").toStdString(), FileManagerImageCapture::nameFilter());
    EXPECT_NE(FileManagerImageCapture::nameFilter().find("*.webp"), std::string::npos);
    dialog->reject();
    ASSERT_TRUE(pumpUntil([&] { return answers > 0; }));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.has_value());
}

// The file chosen in the chooser is read off the interface thread too: a named pipe picked
// there (the chooser lists every file) does not hold it, and is named as unreadable.
TEST_F(FileManagerImageCaptureTest, aPipeChosenInTheChooserIsReadOffTheInterfaceThread) {
    X11TestClient other;
    other.ownClipboard("nothing");
    other.ownPrimary("nothing either");
    waitForClipboard(platform::SystemClipboard::Mode::selection);
    const auto fifo = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::optional<app::ChosenImage> answer;
    capture.chooseImageFile(
        [&](std::optional<app::ChosenImage> image) { answer = std::move(image); });
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "imageFileChooser" && w->isVisible())
                dialog = qobject_cast<QFileDialog*>(w);
        return dialog != nullptr;
    }));
    PipeReleaser releaser(fifo, 3s);
    Heartbeat heartbeat;
    emit dialog->fileSelected(QString::fromStdString(fifo.string()));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 20s));
    EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    EXPECT_EQ(answer->path, fifo.string());
    EXPECT_EQ(answer->pixels, nullptr);
    dialog->reject();
}

// A file is read only when it is a regular file within the bound, and a named pipe never
// holds the read however long its writer stays away.
TEST_F(FileManagerImageCaptureTest, readsOnlyARegularImageFileWithinTheBound) {
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.png");
    std::ofstream(folder / "text.png") << "not a png";
    { std::ofstream large(folder / "large.png"); }
    // Sparse: the size is what counts, not the disk it takes.
    std::filesystem::resize_file(folder / "large.png", ImageFileTypes::maxFileBytes + 1);
    struct Case {
        const char* name;
        bool read;
        std::string failure = "";
    };
    const std::vector<Case> cases = {
        {"shot.png", true},    {"photo.JPG", true}, {"pipe.png", false},
        {"folder.png", false}, {"text.png", false}, {"large.png", false, "图片文件超过 64 MiB"},
        {"missing.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeReleaser releaser(folder / "pipe.png", 3s);
        ScopedLogCapture log;
        const app::ChosenImage image = FileManagerImageCapture::readImage(file(c.name));
        EXPECT_FALSE(releaser.released()) << "the read waited for a writer";
        EXPECT_EQ(image.path, file(c.name));
        EXPECT_EQ(image.failure, c.failure);
        EXPECT_EQ(log.sink().allText().find("图片文件超过 64 MiB，不识别") != std::string::npos,
                  !c.failure.empty());
        ASSERT_EQ(image.pixels != nullptr, c.read);
        if (c.read) {
            EXPECT_EQ(image.pixels->width, 8);
        }
    }
}

// The copied file is read on the thread that found it: turned into a named pipe, or replaced by
// another picture, before the interface thread hears of it, it is the picture read that is
// recognised, and the interface thread never waits for the pipe.
TEST_F(FileManagerImageCaptureTest, theOfferedFileIsReadWhereItWasFoundAndNeverOpenedAgain) {
    const std::string offered = picture("offered.png", 40, 30);
    const std::string other = picture("other.png", 50, 20);
    X11TestClient manager;
    manager.ownClipboard(offered, {{"text/uri-list", uri("offered.png") + "\r\n"}});
    waitForClipboard(platform::SystemClipboard::Mode::clipboard);

    std::atomic<int> readsDone{0};
    FileManagerImageCapture counted(clipboard, [&readsDone](const std::string& path) {
        app::ChosenImage image = FileManagerImageCapture::readImage(path);
        ++readsDone;
        return image;
    });
    auto recognizer = std::make_shared<RecordingRecognizer>();
    std::vector<std::string> shown, notices;
    app::ScreenshotOCR::Dependencies d;
    d.recognizer = recognizer;
    d.showTranslation = [&](const std::string& text, bool) { shown.push_back(text); };
    d.notify = [&](const std::string& message) { notices.push_back(message); };
    d.chooseImageFile = [&counted](app::ImageFileAnswer chosen, app::ImageFileProgress progress) {
        counted.chooseImageFile(std::move(chosen), std::move(progress));
    };
    app::ScreenshotOCR ocr(std::move(d));

    enum class Then { pipe, otherPicture };
    for (Then then : {Then::otherPicture, Then::pipe}) {
        SCOPED_TRACE(then == Then::pipe ? "turned into a pipe" : "replaced by another picture");
        std::filesystem::remove(offered);
        picture("offered.png", 40, 30);
        shown.clear();
        const int readsBefore = readsDone;
        ocr.startFileImageOCR();
        // The interface thread stands still until the read has ended: the answer waits for it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (readsDone == readsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(readsDone, readsBefore + 1);
        std::filesystem::remove(offered);
        if (then == Then::pipe) {
            ASSERT_EQ(::mkfifo(offered.c_str(), 0600), 0);
        } else {
            std::filesystem::copy_file(other, offered);
        }
        PipeReleaser releaser(offered, 3s);
        Heartbeat heartbeat;
        ASSERT_TRUE(pumpUntil([&] { return !shown.empty() || !notices.empty(); }, 20s));
        EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
        EXPECT_FALSE(releaser.released()) << "the pipe was opened";
        EXPECT_EQ(shown, std::vector<std::string>{"text"});
        EXPECT_TRUE(notices.empty());
        ASSERT_FALSE(recognizer->sizes().empty());
        EXPECT_EQ(recognizer->sizes().back(), std::make_pair(40, 30)) << "the picture read";
        ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    }
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

// Stands in for the file system under the real capture: a read it holds waits until let go (a
// mount that does not answer), a read told to fail throws, and every other read is the real one.
class StandInReader {
public:
    enum class Fault { outOfMemory, error };

    FileManagerImageCapture::Reader reader() const {
        return [state = state_](const std::string& path) {
            std::unique_lock lock(state->mutex);
            const int call = ++state->calls;
            state->changed.wait(lock, [&] { return !state->holding && state->heldCall != call; });
            if (state->failing) {
                const Fault fault = *state->failing;
                state->failing.reset();
                if (fault == Fault::outOfMemory) throw std::bad_alloc();
                throw std::runtime_error("I/O error");
            }
            lock.unlock();
            return FileManagerImageCapture::readImage(path);
        };
    }
    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->holding = true;
    }
    // Holds only the next read, until let go; the reads after it pass.
    void holdNext() {
        std::lock_guard lock(state_->mutex);
        state_->heldCall = state_->calls + 1;
    }
    void letGo() {
        std::lock_guard lock(state_->mutex);
        state_->holding = false;
        state_->heldCall = 0;
        state_->changed.notify_all();
    }
    void failNext(Fault fault) {
        std::lock_guard lock(state_->mutex);
        state_->failing = fault;
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        int heldCall = 0;
        std::optional<Fault> failing;
        int calls = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Image-file OCR over the real capture, its reads going through the stand-in.
class ImageFileAnswersTest : public FileManagerImageCaptureTest {
protected:
    void SetUp() override {
        FileManagerImageCaptureTest::SetUp();
        if (IsSkipped()) return;
        app::ScreenshotOCR::Dependencies d;
        d.recognizer = std::make_shared<RecordingRecognizer>();
        d.showTranslation = [this](const std::string& text, bool) { shown.push_back(text); };
        // What the user sees of a notice: the one beside the pointer, as without a tray.
        d.notify = [this](const std::string& message) {
            notices.push_back(message);
            trayNotices.show(message);
        };
        d.chooseImageFile = [this](app::ImageFileAnswer chosen, app::ImageFileProgress progress) {
            files.chooseImageFile(std::move(chosen), std::move(progress));
        };
        ocr = std::make_unique<app::ScreenshotOCR>(std::move(d));
    }
    void TearDown() override {
        reads.letGo();
        ocr.reset();
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "imageFileChooser") delete w;
        if (app::ScreenNotice* notice = app::ScreenNotice::current()) notice->close();
        FileManagerImageCaptureTest::TearDown();
    }
    // Turns the loop, moving the clock past the read's limit each turn, until `done()`.
    bool passTheLimit(const std::function<bool()>& done) {
        return pumpUntil(
            [&] {
                if (done()) return true;
                clock.advance(FileManagerImageCapture::readLimit);
                return false;
            },
            20s);
    }

    enum class From { offered, chosen };
    static const char* fromName(From from) {
        return from == From::offered ? "offered by the clipboard" : "chosen in the chooser";
    }
    // The clipboard offers the file, or nothing at all (so the chooser asks).
    void offer(From from, const char* name = "shot.png") {
        if (from == From::offered) {
            owner.ownClipboard(file(name), {{"text/uri-list", uri(name) + "\r\n"}});
            owner.ownPrimary("nothing");
            pumpUntil([&] {
                return clipboard->localFiles(platform::SystemClipboard::Mode::clipboard) ==
                       std::vector<std::string>{file(name)};
            });
        } else {
            owner.ownClipboard("nothing");
            owner.ownPrimary("nothing either");
            pumpUntil([&] {
                return clipboard->text(platform::SystemClipboard::Mode::selection) ==
                       std::optional<std::string>("nothing either");
            });
        }
    }
    // The chooser that opens from now on.
    QFileDialog* openedChooser() {
        QFileDialog* dialog = nullptr;
        pumpUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "imageFileChooser" && w->isVisible())
                        dialog = qobject_cast<QFileDialog*>(w);
                return dialog != nullptr;
            },
            20s);
        return dialog;
    }
    // Picks the file in the chooser that opens.
    void chooseShot(const char* name = "shot.png") {
        QFileDialog* dialog = openedChooser();
        ASSERT_NE(dialog, nullptr) << "no chooser opened";
        emit dialog->fileSelected(QString::fromStdString(file(name)));
        dialog->reject();
    }
    // Starts one command, answering the chooser with the file when it comes from there.
    void command(From from, const char* name = "shot.png") {
        ocr->startFileImageOCR();
        if (from == From::chosen) chooseShot(name);
    }
    static QWidget* visibleChooser() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "imageFileChooser" && w->isVisible()) return w;
        return nullptr;
    }
    // Saves the notice on screen as build/screenshots/<name>.png, once per run.
    void saveNotice(const char* name) {
        app::ScreenNotice* notice = app::ScreenNotice::current();
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return notice->isVisible(); }));
        EXPECT_TRUE(saveCapture(*notice, QString::fromUtf8(name) + ".png"));
    }
    static std::size_t count(ScopedLogCapture& log, const std::string& line) {
        const std::string all = log.sink().allText();
        std::size_t n = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
            ++n;
        return n;
    }

    StandInReader reads;
    ManualClock clock;
    FileManagerImageCapture files{clipboard, reads.reader(), clock};
    app::TrayNotices trayNotices;
    X11TestClient owner;
    std::unique_ptr<app::ScreenshotOCR> ocr;
    std::vector<std::string> shown, notices;
};

// A read that throws is an unreadable file, said as usual (out of memory named as such), and
// the next commands are served.
TEST_F(ImageFileAnswersTest, aReadThatThrowsIsToldAndTheNextCommandsAreServed) {
    for (From from : {From::offered, From::chosen}) {
        SCOPED_TRACE(fromName(from));
        offer(from);
        for (StandInReader::Fault fault :
             {StandInReader::Fault::outOfMemory, StandInReader::Fault::error}) {
            const bool memory = fault == StandInReader::Fault::outOfMemory;
            SCOPED_TRACE(memory ? "out of memory" : "an error");
            reads.failNext(fault);
            const std::size_t noticesBefore = notices.size(), shownBefore = shown.size();
            command(from);
            ASSERT_TRUE(pumpUntil([&] { return notices.size() > noticesBefore; }, 20s));
            EXPECT_EQ(notices.back(),
                      std::string("无法读取图片「shot.png」：") +
                          (memory ? "内存不足，未能读完" : "文件不存在或格式不受支持"));
            EXPECT_EQ(shown.size(), shownBefore);

            command(from);
            ASSERT_TRUE(pumpUntil([&] { return shown.size() > shownBefore; }, 20s));
            EXPECT_EQ(shown.back(), "text");
            EXPECT_EQ(notices.size(), noticesBefore + 1);
            ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
        }
    }
}

// A command that comes while the file's read does not answer says a read is under way, waits,
// and is served once the read has answered.
TEST_F(ImageFileAnswersTest, aCommandDuringAReadThatDoesNotAnswerSaysAReadIsUnderWay) {
    for (From from : {From::offered, From::chosen}) {
        SCOPED_TRACE(fromName(from));
        offer(from);
        ScopedLogCapture log;
        reads.hold();
        const int readsBefore = reads.calls();
        const std::size_t shownBefore = shown.size();
        command(from);
        ASSERT_TRUE(pumpUntil([&] { return reads.calls() == readsBefore + 1; }, 20s));
        ocr->startFileImageOCR();
        ocr->startFileImageOCR();
        EXPECT_EQ(count(log, "图片读取中，完成后再识别一次"), 1u) << log.sink().allText();
        EXPECT_EQ(count(log, "选择图片的对话框已打开"), 0u) << log.sink().allText();
        EXPECT_EQ(reads.calls(), readsBefore + 1) << "a waiting request reads nothing yet";

        reads.letGo();
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 1; }, 20s));
        // The waiting request takes its turn: the file again, or the chooser again.
        if (from == From::chosen) chooseShot();
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 2; }, 20s));
        EXPECT_EQ(reads.calls(), readsBefore + 2);
        EXPECT_TRUE(notices.empty());
        ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    }
}

// The chooser answers on every path: it asks when no thread could look at the clipboard (nor
// watch the look); closed without finishing it answers nothing, so that the next command asks
// again; a file picked there that gets no thread to be read on (or to be watched) is told with
// the reason; the next pick is read. A watch whose look or read could not start ends with it.
TEST_F(ImageFileAnswersTest, theChooserAnswersOnEveryPath) {
    offer(From::chosen);
    // 0: the watch gets no thread; 1: the watch gets one, the look or the read none.
    for (int startsFirst : {0, 1}) {
        SCOPED_TRACE(startsFirst == 0 ? "no thread for the watch" : "no thread for the work");
        notices.clear();
        shown.clear();
        const int readsBefore = reads.calls();
        ScopedLogCapture log;
        QFileDialog* dialog = nullptr;
        {
            BackgroundThreads::ScopedStartFailure noThreads(startsFirst);
            ocr->startFileImageOCR();
            dialog = openedChooser();
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(count(log, std::string("查找复制的图片失败：") +
                                 BackgroundThreads::startFailureMessage),
                  1u);
        delete dialog;
        ASSERT_TRUE(
            pumpUntil([&] { return count(log, "文件管理器未选中可识别的图片") == 1; }, 20s));
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s))
            << "the look's watch still sleeps";

        ocr->startFileImageOCR();
        dialog = openedChooser();
        ASSERT_NE(dialog, nullptr) << log.sink().allText();
        {
            BackgroundThreads::ScopedStartFailure noThreads(startsFirst);
            emit dialog->fileSelected(QString::fromStdString(file("shot.png")));
            dialog->reject();
            ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }, 20s));
        }
        EXPECT_EQ(notices, std::vector<std::string>{std::string("无法读取图片「shot.png」：") +
                                                    BackgroundThreads::startFailureMessage});
        EXPECT_EQ(reads.calls(), readsBefore);
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s))
            << "the read's watch still sleeps";

        command(From::chosen);
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == 1; }, 20s));
        EXPECT_EQ(notices.size(), 1u);
        EXPECT_EQ(count(log, "选择图片的对话框已打开"), 0u);
        ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    }
}

// A read that does not answer within the limit (a mount that stopped answering, a decoder that
// waits for good) is told as not done in time; the command that waited behind it, and the next
// one, are served. Whether the stuck read never answers or answers after all, nothing opens for
// it, and the watch ends at once.
TEST_F(ImageFileAnswersTest, aReadThatDoesNotAnswerInTimeIsToldAndTheNextCommandsAreServed) {
    const std::string timedOut = "无法读取图片「shot.png」：30 秒内未能读完";
    bool saved = false;
    for (From from : {From::offered, From::chosen}) {
        SCOPED_TRACE(fromName(from));
        offer(from);
        for (bool answersLate : {false, true}) {
            SCOPED_TRACE(answersLate ? "answers after the limit" : "never answers");
            ScopedLogCapture log;
            reads.holdNext();
            const int readsBefore = reads.calls();
            const std::size_t shownBefore = shown.size(), noticesBefore = notices.size();
            command(from);
            ASSERT_TRUE(pumpUntil([&] { return reads.calls() == readsBefore + 1; }, 20s));
            ocr->startFileImageOCR(); // waits behind the read
            EXPECT_EQ(count(log, "图片读取中，完成后再识别一次"), 1u);

            ASSERT_TRUE(passTheLimit([&] { return notices.size() > noticesBefore; }))
                << log.sink().allText();
            EXPECT_EQ(notices.back(), timedOut);
            ASSERT_NE(app::ScreenNotice::current(), nullptr);
            EXPECT_EQ(app::ScreenNotice::current()->text().toStdString(), timedOut);
            if (!saved) saveNotice("image-file-read-timed-out");
            saved = true;
            // Nothing for the request told as failed; the one that waited behind it may have
            // been served by now (an offered file is read again at once).
            EXPECT_LE(shown.size(), shownBefore + 1);

            // The waiting request takes its turn: the file again, or the chooser again.
            if (from == From::chosen) chooseShot();
            ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 1; }, 20s))
                << log.sink().allText();
            command(from); // the next command
            ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 2; }, 20s))
                << log.sink().allText();
            // Only the stuck read is left: every watch has ended.
            EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 1; }, 20s));

            if (answersLate) {
                reads.letGo();
                ASSERT_TRUE(pumpUntil(
                    [&] { return count(log, "「shot.png」的读取在时限过后才结束，不再识别") == 1; },
                    20s))
                    << log.sink().allText();
            }
            // Nothing more for the request told as failed, and no second notice.
            EXPECT_EQ(shown.size(), shownBefore + 2);
            EXPECT_EQ(notices.size(), noticesBefore + 1);
            EXPECT_EQ(reads.calls(), readsBefore + 3);
            reads.letGo();
            ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
            EXPECT_EQ(shown.size(), shownBefore + 2);
        }
    }
}

// The look passes the limit while it still reads the selections of a program that does not
// answer, before it has named a file: the user is asked, once, and the file chosen is read.
TEST_F(ImageFileAnswersTest, aLookThatPassesTheLimitBeforeNamingAFileAsks) {
    owner.ownClipboard("nothing");
    owner.ownPrimary("nothing either");
    owner.neverAnswerSelectionRequests();
    ScopedLogCapture log;
    ocr->startFileImageOCR();
    ASSERT_TRUE(passTheLimit([] { return visibleChooser() != nullptr; }));
    EXPECT_EQ(count(log, "查找复制的图片失败：30 秒内未能读完"), 1u) << log.sink().allText();
    EXPECT_GE(BackgroundThreads::running(), 1) << "the look had ended already";
    chooseShot();
    ASSERT_TRUE(pumpUntil([&] { return shown.size() == 1; }, 20s));
    // The look ends with nothing offered; it asks no second time.
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(visibleChooser(), nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(shown.size(), 1u);
}

// A file over the bound (a sparse one: the size is what counts) is named as too large, offered
// or chosen.
TEST_F(ImageFileAnswersTest, aFileOverTheBoundIsToldAsTooLarge) {
    { std::ofstream big(folder / "big70.bmp"); }
    std::filesystem::resize_file(folder / "big70.bmp", ImageFileTypes::maxFileBytes + 1);
    bool saved = false;
    for (From from : {From::offered, From::chosen}) {
        SCOPED_TRACE(fromName(from));
        offer(from, "big70.bmp");
        ScopedLogCapture log;
        const std::size_t noticesBefore = notices.size();
        command(from, "big70.bmp");
        ASSERT_TRUE(pumpUntil([&] { return notices.size() > noticesBefore; }, 20s));
        EXPECT_EQ(notices.back(), "无法读取图片「big70.bmp」：图片文件超过 64 MiB");
        EXPECT_EQ(count(log, "图片文件超过 64 MiB，不识别"), 1u);
        if (!saved) saveNotice("image-file-too-large");
        saved = true;
        EXPECT_TRUE(shown.empty());
    }
}

// The capture goes (the program quits) while a read is stuck: its watch ends at once, the stuck
// read is left alone, and its answer, when it comes, reaches no one.
TEST_F(ImageFileAnswersTest, aCaptureGoneWhileAReadIsStuckEndsItsWatch) {
    offer(From::offered);
    int answers = 0;
    {
        FileManagerImageCapture leaving(clipboard, reads.reader(), clock);
        reads.hold();
        leaving.chooseImageFile([&](std::optional<app::ChosenImage>) { ++answers; });
        ASSERT_TRUE(pumpUntil([&] { return reads.calls() == 1; }, 20s));
        ASSERT_TRUE(clock.waitForSleepers(1, 20s));
    }
    EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 1; }, 20s))
        << "the watch still sleeps";
    EXPECT_EQ(clock.sleepers(), 0);
    reads.letGo();
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(answers, 0);
}

// Thousands of reads that answer just as the limit passes: each request gets exactly one
// answer, the read's or the limit's, and every watch ends.
TEST_F(ImageFileAnswersTest, readsAnsweringAsTheLimitPassesGetOneAnswerEach) {
    offer(From::offered);
    int late = 0, inTime = 0;
    for (int round = 0; round < 1000; ++round) {
        reads.hold();
        const int readsBefore = reads.calls();
        int answers = 0;
        std::optional<app::ChosenImage> answer;
        files.chooseImageFile([&](std::optional<app::ChosenImage> image) {
            ++answers;
            answer = std::move(image);
        });
        ASSERT_TRUE(pumpUntil([&] { return reads.calls() == readsBefore + 1; }, 20s));
        if (round % 2 == 0) {
            reads.letGo();
            clock.advance(FileManagerImageCapture::readLimit);
        } else {
            clock.advance(FileManagerImageCapture::readLimit);
            reads.letGo();
        }
        ASSERT_TRUE(pumpUntil([&] { return answers > 0; }, 20s)) << "round " << round;
        ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
        QCoreApplication::processEvents();
        ASSERT_EQ(answers, 1) << "round " << round;
        ASSERT_TRUE(answer.has_value());
        if (answer->pixels) {
            ++inTime;
        } else {
            EXPECT_EQ(answer->failure, "30 秒内未能读完");
            ++late;
        }
    }
    RecordProperty("answeredInTime", inTime);
    RecordProperty("toldAsLate", late);
}

} // namespace
} // namespace quillora::test
