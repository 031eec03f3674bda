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
    BackgroundThreads::start([clipboard = clipboard_, alive, chosen = std::move(chosen)]() mutable {
        std::vector<std::string> offered = offeredImagePaths(*clipboard);
        // The share of the clipboard goes back with the answer, to end on the interface thread.
        MainThread::postWhileAlive(alive,
                                   [clipboard = std::move(clipboard), offered = std::move(offered),
                                    chosen = std::move(chosen)] {
                                       if (!offered.empty()) {
                                           chosen(offered.front());
                                           return;
                                       }
                                       askForFile(chosen);
                                   });
    });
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
