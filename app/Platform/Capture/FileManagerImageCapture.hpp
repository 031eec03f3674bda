#pragma once

#include <functional>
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
// from the PRIMARY selection. Without one, a file chooser asks. Interface thread only.
class FileManagerImageCapture {
public:
    // `clipboard` is borrowed for the object's lifetime.
    explicit FileManagerImageCapture(const platform::SystemClipboard& clipboard)
        : clipboard_(clipboard) {}

    // The existing image files named by the clipboard, else by PRIMARY: the local files of
    // the uri-list, else the lines of the text, kept when their extension is an image type
    // (ImageFileTypes) and they are regular files, in order.
    std::vector<std::string> offeredImagePaths() const;

    // The first offered image; without one, a file chooser filtered by the image types opens
    // (without blocking) and `chosen` gets its answer: a path, or nothing when cancelled.
    void chooseImageFile(std::function<void(std::optional<std::string> path)> chosen) const;

    // The file chooser's name filter: "图片 (*.png *.jpg …)".
    static std::string nameFilter();

private:
    const platform::SystemClipboard& clipboard_;
};

} // namespace quillora::app
