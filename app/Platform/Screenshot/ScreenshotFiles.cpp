/*
 * Writes screenshots to a private folder and empties it again. save() encodes the image in memory,
 * writes the bytes to a ".part" file, syncs it and renames it to ".png", so a file under the final
 * name is a complete one. removeAll() clears whatever the folder holds, including partial files
 * left by an interrupted save.
 */
#include "app/Platform/Screenshot/ScreenshotFiles.hpp"

#include "core/Base/Paths.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Logging/Log.hpp"
#include "platform/graphics/BitmapImage.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillora::app {
namespace {

// A single write may take fewer bytes than asked, so the loop continues from where it stopped. An
// interrupted call is retried; a result of zero counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::filesystem::path ScreenshotFiles::folder() {
    const std::filesystem::path dir = Paths::privateTempDir() / "Screenshots";
    createPrivateDirectories(dir);
    return dir;
}

std::optional<std::filesystem::path> ScreenshotFiles::save(const QImage& image,
                                                           const std::string& prefix) {
    // Encoding comes before any file is created, so an image that cannot be encoded leaves nothing
    // to clean up.
    const auto png = platform::BitmapImage::encodePNG(image);
    if (!png) return std::nullopt;
    const std::filesystem::path dir = folder();
    const std::string name = prefix + SigningKit::randomUUID();
    const std::filesystem::path partial = dir / (name + ".part");
    const std::filesystem::path target = dir / (name + ".png");
    // O_EXCL and O_NOFOLLOW: never into a file or link someone placed there.
    const int fd =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // Synced before the rename, so that the final name does not appear ahead of its data on disk.
    const bool written = writeAll(fd, *png) && ::fsync(fd) == 0;
    ::close(fd);
    std::error_code error;
    if (written) std::filesystem::rename(partial, target, error);
    // A failed write leaves the error code clear because the rename was skipped, hence both tests.
    if (!written || error) {
        std::filesystem::remove(partial, error);
        Log::capture().error("截图文件写入失败：%{public}s", target.filename().string());
        return std::nullopt;
    }
    return target;
}

void ScreenshotFiles::removeAll() {
    std::error_code error;
    // The path is built here rather than through folder(), which would create the directory just
    // to empty it. If it is missing, the iterator starts at its end and the loop does nothing.
    const std::filesystem::path dir = Paths::privateTempDir() / "Screenshots";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        std::filesystem::remove_all(entry.path(), error);
}

} // namespace quillora::app
