#pragma once

#include "core/Base/Bitmap.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillora::platform {
class SystemClipboard;
}

namespace quillora::app {

// An image file the user pointed at, read and decoded off the interface thread.
struct ChosenImage {
    std::string path;
    // Null when the file could not be read (gone, not a regular file, larger than
    // ImageFileTypes::maxFileBytes) or decoded.
    std::shared_ptr<const Bitmap> pixels;
};

// The image file the user means for image OCR. Linux file managers do not tell other programs
// what is selected in them, but their copy puts the files on the clipboard as a text/uri-list,
// and paths copied as text are lines of it: those are taken first, from the clipboard, then
// from the PRIMARY selection. Without one, a file chooser asks. Interface thread only, but for
// offeredImagePaths.
//
// Threads: the selections' owners are other programs that may be slow or hung, so
// chooseImageFile reads them on a thread of its own (BackgroundThreads) that holds a share of
// the clipboard and nothing of this object; its answer is posted to the interface thread and
// dropped there once this object is gone (MainThread::postWhileAlive). The thread's reads end
// within the reader's limit and hop to the interface thread only for the program's own
// content, which that thread serves from memory: nothing waits in a circle. The file itself is
// opened, read and decoded on such a thread too (the offered one on the thread that found it, a
// chosen one on a thread of its own), so that a name that is or turns into a named pipe, or
// lies on a slow mount, never holds the interface thread, and what was read is what is
// recognised: nothing opens the file by name again.
class FileManagerImageCapture {
public:
    // `clipboard` is shared (TextCaptureService::makeSharedClipboard, which destroys it on the
    // interface thread) with the reads still out.
    explicit FileManagerImageCapture(std::shared_ptr<const platform::SystemClipboard> clipboard)
        : clipboard_(std::move(clipboard)) {}

    // The existing image files named by the clipboard, else by PRIMARY: the local files of
    // the uri-list, else the lines of the text, kept when their extension is an image type
    // (ImageFileTypes) and they are regular files, in order. Any thread; it waits for the
    // selections' owners (each read within the reader's limit), so not the interface thread.
    static std::vector<std::string> offeredImagePaths(const platform::SystemClipboard& clipboard);

    // The file at `path` read once (a regular file of at most ImageFileTypes::maxFileBytes,
    // checked on the open descriptor) and decoded. Any thread; it waits for the file system, so
    // not the interface thread.
    static ChosenImage readImage(const std::string& path);

    // The first offered image, found and read off the interface thread; without one, a file
    // chooser filtered by the image types opens (without blocking) and the chosen file is read
    // off that thread too. `chosen` gets the image, or nothing when the chooser was cancelled;
    // it runs later on the interface thread, never inline, unless this object is gone by then.
    void chooseImageFile(std::function<void(std::optional<ChosenImage> image)> chosen) const;

    // The file chooser's name filter: "图片 (*.png *.jpg …)".
    static std::string nameFilter();

private:
    using Answer = std::shared_ptr<std::function<void(std::optional<ChosenImage>)>>;
    static void askForFile(std::weak_ptr<const void> alive, Answer answer);

    std::shared_ptr<const platform::SystemClipboard> clipboard_;
    // Expires with this object: a read answered after it is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
