#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/OCR/OCRResult.hpp"

#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// The on-device text recogniser (Tesseract in the platform layer). Every OCR path of the
// program that does not use a cloud service goes through it.
//
// Implementations are safe to call from several threads at once. Calls block for as long as
// recognition takes (a tenth of a second to a few seconds): run them off the interface thread.
class TextRecognizer {
public:
    // The languages recognised when the caller gives no hint, in this order.
    static constexpr std::array<std::string_view, 3> defaultLanguages = {"zh-Hans", "en", "ja"};
    // The engine name written into every result.
    static constexpr std::string_view engineName = "vision";

    virtual ~TextRecognizer() = default;

    // The text of `image`. With a hint (a language code such as "en") only that language is
    // read, else defaultLanguages. Lines come in the recogniser's order, with boxes normalised
    // to the image (origin bottom-left, y up), the image size in pixels and, when `needLayout`
    // is set, the paragraph layout (an empty list for an image without text). Never throws: a
    // failure, a cancelled call or missing language data gives a result without lines.
    virtual OCRResult recognize(const Bitmap& image, const std::optional<std::string>& languageHint,
                                bool needLayout, std::stop_token stop = {}) const = 0;

    // Loads what recognition needs ahead (the default languages), without waiting for it, so
    // that the next call does not pay for it; the region selection calls it as it opens.
    virtual void prepare() const {}

    // Why recognition with this hint cannot read every language it should on this machine, as
    // a sentence for the user that names what to install; absent when nothing is missing.
    virtual std::optional<std::string>
    missingLanguageData(const std::optional<std::string>& languageHint) const = 0;
};

} // namespace quillora
