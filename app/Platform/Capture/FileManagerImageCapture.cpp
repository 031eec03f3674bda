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

// The file is larger than ImageFileTypes::maxFileBytes.
constexpr const char* tooLargeReason = "图片文件超过 64 MiB";

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// What the user hears of a look or read that passed the limit.
std::string timedOutReason() {
    return std::to_string(FileManagerImageCapture::readLimit.count()) + " 秒内未能读完";
}

// A read that answered after its limit: the user was told already, and nothing opens for it.
void lateRead(const std::string& path) {
    Log::capture().notice("图片「%{public}s」的读取在时限过后才结束，不再识别", fileName(path));
}

} // namespace

// One look or read and its answer: settled once, by its own answer or by the limit's, on the
// interface thread, which alone touches it but for `watch`.
struct FileManagerImageCapture::Pending {
    Context context;
    Answer answer;
    Progress progress;
    // The file the look or read is at, as its thread told before touching it; empty while the
    // look reads the selections.
    std::string path = {};
    bool settled = false;
    // Stopped once settled: the watch's sleep ends.
    std::stop_source watch = {};

    // True for the first answer, which then goes to the caller; a later one is dropped.
    bool settle() {
        if (settled) return false;
        settled = true;
        watch.request_stop();
        return true;
    }
    // Tells the interface thread, from any thread, which file is touched next.
    static void name(const std::weak_ptr<Pending>& pending, std::weak_ptr<const void> alive,
                     const std::string& path) {
        MainThread::postWhileAlive(std::move(alive), [pending, path] {
            if (auto p = pending.lock()) p->path = path;
        });
    }
};

std::vector<std::string> FileManagerImageCapture::offeredImagePaths(
    const platform::SystemClipboard& clipboard,
    const std::function<void(const std::string& path)>& touching) {
    using Mode = platform::SystemClipboard::Mode;
    std::vector<std::string> paths;
    for (Mode mode : {Mode::clipboard, Mode::selection}) {
        std::vector<std::string> named = clipboard.localFiles(mode);
        if (named.empty())
            if (auto text = clipboard.text(mode)) named = ImageFileTypes::imagePaths(*text);
        for (const std::string& path : named) {
            if (!ImageFileTypes::isImagePath(path)) continue;
            if (touching) touching(path);
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) paths.push_back(path);
        }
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
        if (read == regularfile::Outcome::tooLarge) {
            Log::capture().error("%{public}s，不识别", tooLargeReason);
            image.failure = tooLargeReason;
        }
        if (read != regularfile::Outcome::ok) return image;
        decoded = platform::BitmapImage::decode(bytes);
    } // the file's bytes go before the pixels are copied
    if (decoded)
        image.pixels = std::make_shared<const Bitmap>(platform::BitmapImage::fromQImage(*decoded));
    return image;
}

void FileManagerImageCapture::chooseImageFile(ImageFileAnswer chosen,
                                              ImageFileProgress progress) const {
    const Context context{alive_, reader_, clock_, ending_.get_token()};
    auto look = std::make_shared<Pending>(
        Pending{context, std::make_shared<ImageFileAnswer>(std::move(chosen)),
                std::make_shared<ImageFileProgress>(std::move(progress))});
    if (!watch(look)) {
        // Without a thread for the watch the look would find none either: the user is asked,
        // later, as when the look's own thread does not start.
        MainThread::postWhileAlive(context.alive, [look] {
            look->settle();
            Log::capture().error("查找复制的图片失败：%{public}s",
                                 BackgroundThreads::startFailureMessage);
            askForFile(look->context, look->answer, look->progress);
        });
        return;
    }
    std::weak_ptr<Pending> named = look;
    runOffMainThread(
        context.alive,
        [clipboard = clipboard_, reader = reader_, named,
         alive = context.alive]() -> std::optional<ChosenImage> {
            const auto touching = [&](const std::string& path) {
                Pending::name(named, alive, path);
            };
            const std::vector<std::string> offered = offeredImagePaths(*clipboard, touching);
            if (offered.empty()) return std::nullopt;
            touching(offered.front());
            return readAnswering(reader, offered.front());
        },
        [look](std::optional<std::optional<ChosenImage>> found, std::exception_ptr error) {
            if (!look->settle()) {
                if (found && *found) lateRead((*found)->path);
                return;
            }
            if (found && *found) {
                (*look->answer)(std::move(**found));
                return;
            }
            // Nothing offered, or the look found no thread or failed: the user is asked.
            if (error)
                Log::capture().error("查找复制的图片失败：%{public}s",
                                     FriendlyErrors::message(error));
            askForFile(look->context, look->answer, look->progress);
        });
}

bool FileManagerImageCapture::watch(const PendingPtr& pending) {
    std::weak_ptr<Pending> watched = pending;
    return BackgroundThreads::start(
        [watched, clock = pending->context.clock, alive = pending->context.alive,
         ending = pending->context.ending, settled = pending->watch.get_token()] {
            // Either stop ends the sleep, also one asked before it began.
            std::stop_source wake;
            auto stop = [&wake] { wake.request_stop(); };
            std::stop_callback onEnding(ending, stop);
            std::stop_callback onSettled(settled, stop);
            if (!clock->sleepFor(readLimit, wake.get_token())) return;
            MainThread::postWhileAlive(alive, [watched] {
                if (auto p = watched.lock()) timedOut(p);
            });
        });
}

void FileManagerImageCapture::timedOut(const PendingPtr& pending) {
    if (!pending->settle()) return;
    if (pending->path.empty()) {
        // Still at the selections, whose reads have limits of their own: the user is asked.
        Log::capture().error("查找复制的图片失败：%{public}s", timedOutReason());
        askForFile(pending->context, pending->answer, pending->progress);
        return;
    }
    Log::capture().error("读取图片超时：%{public}s", fileName(pending->path));
    (*pending->answer)(ChosenImage{pending->path, nullptr, timedOutReason()});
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

void FileManagerImageCapture::askForFile(Context context, Answer answer, Progress progress) {
    auto* dialog = new QFileDialog(nullptr, QString::fromUtf8("选择要识别的图片"), QDir::homePath(),
                                   QString::fromStdString(nameFilter()));
    dialog->setObjectName(QStringLiteral("imageFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer: a chosen file, or nothing when the dialog closes without one.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog,
        [context, answer, progress, answered](const QString& file) {
            if (*answered) return;
            *answered = true;
            const std::string path = file.toStdString();
            if (*progress) (*progress)(ImageFileStep::reading);
            auto read = std::make_shared<Pending>(Pending{context, answer, progress, path});
            if (!watch(read)) {
                // Told later, as when the read's own thread does not start.
                MainThread::postWhileAlive(context.alive, [read] {
                    if (read->settle())
                        (*read->answer)(unreadable(read->path, BackgroundThreads::startFailure()));
                });
                return;
            }
            // The chosen name may be a named pipe or on a slow mount too: read it off this thread.
            runOffMainThread(
                context.alive,
                [reader = context.reader, path] { return readAnswering(reader, path); },
                [read](std::optional<ChosenImage> image, std::exception_ptr error) {
                    if (!read->settle()) return lateRead(read->path);
                    (*read->answer)(image ? std::move(*image) : unreadable(read->path, error));
                });
        });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answer, answered](int) {
        if (!*answered) (*answer)(std::nullopt);
        *answered = true;
    });
    // Destroyed without finishing: still one answer, posted like the others.
    QObject::connect(dialog, &QObject::destroyed, [alive = context.alive, answer, answered] {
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
