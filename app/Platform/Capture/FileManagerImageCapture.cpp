#include "app/Platform/Capture/FileManagerImageCapture.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/RegularFile.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/OCR/ImageFileTypes.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include <QDir>
#include <QFileDialog>

#include <filesystem>
#include <new>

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

void FileManagerImageCapture::chooseImageFile(ImageFileAnswer chosen,
                                              ImageFileProgress progress) const {
    std::weak_ptr<const void> alive = alive_;
    auto answer = std::make_shared<ImageFileAnswer>(std::move(chosen));
    auto told = std::make_shared<ImageFileProgress>(std::move(progress));
    runOffMainThread(
        alive,
        [clipboard = clipboard_, reader = reader_]() -> std::optional<ChosenImage> {
            const std::vector<std::string> offered = offeredImagePaths(*clipboard);
            if (offered.empty()) return std::nullopt;
            return readAnswering(reader, offered.front());
        },
        [alive, reader = reader_, answer, told](std::optional<std::optional<ChosenImage>> found,
                                                std::exception_ptr error) {
            if (found && *found) {
                (*answer)(std::move(**found));
                return;
            }
            // Nothing offered, or the look found no thread or failed: the user is asked.
            if (error)
                Log::capture().error("查找复制的图片失败：%{public}s",
                                     FriendlyErrors::message(error));
            askForFile(alive, reader, answer, told);
        });
}

ChosenImage FileManagerImageCapture::readAnswering(const Reader& read, const std::string& path) {
    try {
        return read(path);
    } catch (...) {
        return unreadable(path, std::current_exception());
    }
}

ChosenImage FileManagerImageCapture::unreadable(const std::string& path, std::exception_ptr error) {
    Log::capture().error("读取图片失败：%{public}s", FriendlyErrors::message(error));
    ChosenImage image{path, nullptr};
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        image.failure = "内存不足，未能读完";
    } catch (const DomainError& e) {
        if (e.domain() == BackgroundThreads::startFailureDomain) image.failure = e.message();
    } catch (...) {
    }
    return image;
}

void FileManagerImageCapture::askForFile(std::weak_ptr<const void> alive, Reader reader,
                                         Answer answer, Progress progress) {
    auto* dialog = new QFileDialog(nullptr, QString::fromUtf8("选择要识别的图片"), QDir::homePath(),
                                   QString::fromStdString(nameFilter()));
    dialog->setObjectName(QStringLiteral("imageFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer: a chosen file, or nothing when the dialog closes without one.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog,
        [alive, reader, answer, progress, answered](const QString& file) {
            if (*answered) return;
            *answered = true;
            const std::string path = file.toStdString();
            if (*progress) (*progress)(ImageFileStep::reading);
            // The chosen name may be a named pipe or on a slow mount too: read it off this thread.
            runOffMainThread(
                alive, [reader, path] { return readAnswering(reader, path); },
                [path, answer](std::optional<ChosenImage> image, std::exception_ptr error) {
                    (*answer)(image ? std::move(*image) : unreadable(path, error));
                });
        });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answer, answered](int) {
        if (!*answered) (*answer)(std::nullopt);
        *answered = true;
    });
    // Destroyed without finishing: still one answer, posted like the others.
    QObject::connect(dialog, &QObject::destroyed, [alive, answer, answered] {
        if (*answered) return;
        *answered = true;
        MainThread::postWhileAlive(alive, [answer] { (*answer)(std::nullopt); });
    });
    if (*progress) (*progress)(ImageFileStep::asking);
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace quillora::app
