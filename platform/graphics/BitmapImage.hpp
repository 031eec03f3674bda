#pragma once

#include "core/Base/Bitmap.hpp"

#include <QImage>

#include <optional>
#include <string>
#include <string_view>

namespace quillora::platform {

// Between the core's Bitmap and Qt's images: the one place pixels change representation.
namespace BitmapImage {

// Any QImage (a null image gives an empty bitmap, as does one that memory does not suffice to
// convert), converted on the calling thread alone: nothing waits for Qt's thread pool.
Bitmap fromQImage(const QImage& image);
// The bitmap as a QImage that owns a copy of the pixels (premultiplied RGBA).
QImage toQImage(const Bitmap& bitmap);

// The PNG file bytes; absent for an empty bitmap or when encoding fails.
std::optional<std::string> encodePNG(const Bitmap& bitmap);
std::optional<std::string> encodePNG(const QImage& image);

// The bytes of an image file decoded by Qt's image readers (PNG, JPEG, GIF, BMP built in; TIFF
// and WebP with the image-formats plugins), with its orientation tag applied; absent when they
// cannot be decoded. The bytes are read by the caller, which checks and bounds the file.
std::optional<QImage> decode(std::string_view bytes);

} // namespace BitmapImage
} // namespace quillora::platform
