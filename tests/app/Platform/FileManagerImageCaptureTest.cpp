// The image file for image OCR, offered by another X client's clipboard or PRIMARY selection
// as a file manager's copy (text/uri-list) or as pasted paths, else asked for; then read once,
// off the interface thread, and what was read recognised.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/App/ScreenshotOCR.hpp"
#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "core/Base/BackgroundThreads.hpp"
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
#include <filesystem>
#include <fstream>
#include <mutex>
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
    };
    const std::vector<Case> cases = {
        {"shot.png", true},  {"photo.JPG", true},  {"pipe.png", false},   {"folder.png", false},
        {"text.png", false}, {"large.png", false}, {"missing.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeReleaser releaser(folder / "pipe.png", 3s);
        const app::ChosenImage image = FileManagerImageCapture::readImage(file(c.name));
        EXPECT_FALSE(releaser.released()) << "the read waited for a writer";
        EXPECT_EQ(image.path, file(c.name));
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

    auto recognizer = std::make_shared<RecordingRecognizer>();
    std::vector<std::string> shown, notices;
    app::ScreenshotOCR::Dependencies d;
    d.recognizer = recognizer;
    d.showTranslation = [&](const std::string& text, bool) { shown.push_back(text); };
    d.notify = [&](const std::string& message) { notices.push_back(message); };
    d.chooseImageFile = [this](std::function<void(std::optional<app::ChosenImage>)> chosen) {
        capture.chooseImageFile(std::move(chosen));
    };
    app::ScreenshotOCR ocr(std::move(d));

    enum class Then { pipe, otherPicture };
    for (Then then : {Then::otherPicture, Then::pipe}) {
        SCOPED_TRACE(then == Then::pipe ? "turned into a pipe" : "replaced by another picture");
        std::filesystem::remove(offered);
        picture("offered.png", 40, 30);
        shown.clear();
        ocr.startFileImageOCR();
        // The interface thread stands still until the read has ended: the answer waits for it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (BackgroundThreads::running() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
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
