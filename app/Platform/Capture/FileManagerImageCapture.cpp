#include "app/Platform/Capture/FileManagerImageCapture.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/OCR/ImageFileTypes.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include <QDir>
#include <QFileDialog>

#include <filesystem>

namespace quillora::app {
namespace {

bool isImageFile(const std::string& path) {
    std::error_code error;
    return ImageFileTypes::isImagePath(path) && std::filesystem::is_regular_file(path, error);
}

} // namespace

std::vector<std::string>
FileManagerImageCapture::offeredImagePaths(const platform::SystemClipboard& clipboard) {
    using Mode = platform::SystemClipboard::Mode;
    std::vector<std::string> paths;
    for (Mode mode : {Mode::clipboard, Mode::selection}) {
        std::vector<std::string> named = clipboard.localFiles(mode);
        if (named.empty())
            if (auto text = clipboard.text(mode)) named = ImageFileTypes::imagePaths(*text);
        for (const std::string& path : named)
            if (isImageFile(path)) paths.push_back(path);
        if (!paths.empty()) break;
    }
    return paths;
}

std::string FileManagerImageCapture::nameFilter() {
    std::string patterns;
    for (const std::string& extension : ImageFileTypes::supportedExtensions())
        patterns += (patterns.empty() ? "*." : " *.") + extension;
    return "图片 (" + patterns + ")";
}

void FileManagerImageCapture::chooseImageFile(
    std::function<void(std::optional<std::string> path)> chosen) const {
    std::weak_ptr<const void> alive = alive_;
    // Shared with the thread's closure, so that a start that fails can still answer.
    auto answer =
        std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(chosen));
    const bool started =
        BackgroundThreads::start([clipboard = clipboard_, alive, answer]() mutable {
            std::vector<std::string> offered = offeredImagePaths(*clipboard);
            // The share of the clipboard goes back with the answer, to end on the interface thread.
            MainThread::postWhileAlive(
                alive, [clipboard = std::move(clipboard), offered = std::move(offered), answer] {
                    if (!offered.empty()) {
                        (*answer)(offered.front());
                        return;
                    }
                    askForFile(*answer);
                });
        });
    // No thread to read on: nothing offered, so the user is asked, later, as after any read.
    if (!started) MainThread::postWhileAlive(alive, [answer] { askForFile(*answer); });
}

void FileManagerImageCapture::askForFile(
    std::function<void(std::optional<std::string> path)> chosen) {
    auto* dialog = new QFileDialog(nullptr, QString::fromUtf8("选择要识别的图片"), QDir::homePath(),
                                   QString::fromStdString(nameFilter()));
    dialog->setObjectName(QStringLiteral("imageFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer: a chosen file, or nothing when the dialog closes without one.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen, answered](const QString& file) {
                         *answered = true;
                         chosen(file.toStdString());
                     });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, answered](int) {
        if (!*answered) chosen(std::nullopt);
        *answered = true;
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace quillora::app
