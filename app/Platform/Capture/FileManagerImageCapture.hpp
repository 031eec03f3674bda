#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace quillora::app {

// The image files selected in the file manager. Linux file managers do not tell other
// programs their selection, so both answers are empty; the image OCR then asks for a file.
struct FileManagerImageCapture {
    static std::vector<std::string> selectedImagePaths() { return {}; }
    static std::optional<QImage> firstSelectedImage() { return std::nullopt; }
};

} // namespace quillora::app
