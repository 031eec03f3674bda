#pragma once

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
// content, which that thread serves from memory: nothing waits in a circle.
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

    // The first offered image, read off the interface thread; without one, a file chooser
    // filtered by the image types opens (without blocking) and `chosen` gets its answer: a
    // path, or nothing when cancelled. `chosen` runs later on the interface thread, never
    // inline, unless this object is gone by then.
    void chooseImageFile(std::function<void(std::optional<std::string> path)> chosen) const;

    // The file chooser's name filter: "图片 (*.png *.jpg …)".
    static std::string nameFilter();

private:
    static void askForFile(std::function<void(std::optional<std::string> path)> chosen);

    std::shared_ptr<const platform::SystemClipboard> clipboard_;
    // Expires with this object: a read answered after it is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
