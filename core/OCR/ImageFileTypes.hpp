#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Which files the image OCR takes: decided by the file name's extension alone. Pure; safe
// from any thread.
struct ImageFileTypes {
    // "png", "jpg", "jpeg", "gif", "bmp", "tiff", "tif", "heic", "heif", "webp".
    static const std::set<std::string, std::less<>>& supportedExtensions();

    // The largest image file read for OCR (64 MiB): a camera's photo is a few MiB, and the
    // file is held whole while it is decoded.
    static constexpr std::uint64_t maxFileBytes = 64ull * 1024 * 1024;

    // Whether the extension of the path's last component (after its last dot; none for a name
    // whose only dot leads it), lower-cased, is supported. "a.PNG" is, "a.png.zip" and "a" are
    // not.
    static bool isImagePath(std::string_view path);

    // The image paths among the lines of `text`, in order, duplicates kept: lines end at any
    // line break (LF, CR, CRLF, VT, FF, U+0085, U+2028, U+2029), lose the spaces and tabs at
    // both ends, and empty ones are dropped.
    static std::vector<std::string> imagePaths(std::string_view text);
};

} // namespace quillora
