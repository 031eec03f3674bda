#include "app/Platform/Capture/FileManagerImageCapture.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/RegularFile.hpp"
#include "core/Logging/Log.hpp"
#include "core/OCR/ImageFileTypes.hpp"
#include "platform/graphics/BitmapImage.hpp"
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

ChosenImage FileManagerImageCapture::readImage(const std::string& path) {
    ChosenImage image{path, nullptr};
    std::optional<QImage> decoded;
    {
        std::string bytes;
        const regularfile::Outcome read =
            regularfile::read(path, ImageFileTypes::maxFileBytes, bytes);
        if (read == regularfile::Outcome::tooLarge)
            Log::capture().error("图片文件超过 64 MiB，不识别");
        if (read != regularfile::Outcome::ok) return image;
        decoded = platform::BitmapImage::decode(bytes);
    } // the file's bytes go before the pixels are copied
    if (decoded)
        image.pixels = std::make_shared<const Bitmap>(platform::BitmapImage::fromQImage(*decoded));
    return image;
}

void FileManagerImageCapture::chooseImageFile(
    std::function<void(std::optional<ChosenImage> image)> chosen) const {
    std::weak_ptr<const void> alive = alive_;
    // Shared with the thread's closure, so that a start that fails can still answer.
    auto answer =
        std::make_shared<std::function<void(std::optional<ChosenImage>)>>(std::move(chosen));
    const bool started =
        BackgroundThreads::start([clipboard = clipboard_, alive, answer]() mutable {
            std::vector<std::string> offered = offeredImagePaths(*clipboard);
            std::optional<ChosenImage> image;
            if (!offered.empty()) image = readImage(offered.front());
            // The share of the clipboard goes back with the answer, to end on the interface thread.
            MainThread::postWhileAlive(alive, [clipboard = std::move(clipboard),
                                               image = std::move(image), alive, answer]() mutable {
                if (image) {
                    (*answer)(std::move(image));
                    return;
                }
                askForFile(alive, answer);
            });
        });
    // No thread to read on: nothing offered, so the user is asked, later, as after any read.
    if (!started) MainThread::postWhileAlive(alive, [alive, answer] { askForFile(alive, answer); });
}

void FileManagerImageCapture::askForFile(std::weak_ptr<const void> alive, Answer answer) {
    auto* dialog = new QFileDialog(nullptr, QString::fromUtf8("选择要识别的图片"), QDir::homePath(),
                                   QString::fromStdString(nameFilter()));
    dialog->setObjectName(QStringLiteral("imageFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer: a chosen file, or nothing when the dialog closes without one.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog, [alive, answer, answered](const QString& file) {
            *answered = true;
            const std::string path = file.toStdString();
            // The chosen name may be a named pipe or on a slow mount too: read it off this thread.
            const bool started = BackgroundThreads::start([path, alive, answer] {
                ChosenImage image = readImage(path);
                MainThread::postWhileAlive(alive, [image = std::move(image), answer]() mutable {
                    (*answer)(std::move(image));
                });
            });
            if (!started) {
                Log::capture().error("读取图片失败：%{public}s",
                                     std::string(BackgroundThreads::startFailureMessage));
                (*answer)(ChosenImage{path, nullptr});
            }
        });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answer, answered](int) {
        if (!*answered) (*answer)(std::nullopt);
        *answered = true;
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace quillora::app
