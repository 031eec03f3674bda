// The image file for image OCR, offered by another X client's clipboard or PRIMARY selection
// as a file manager's copy (text/uri-list) or as pasted paths, else asked for.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QUrl>

#include <fstream>

namespace quillora::test {
namespace {

using app::FileManagerImageCapture;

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
    std::optional<std::string> answer = "unset";
    capture.chooseImageFile([&](std::optional<std::string> path) {
        ++answers;
        answer = std::move(path);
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
    EXPECT_EQ(answer, std::nullopt);
}

} // namespace
} // namespace quillora::test
