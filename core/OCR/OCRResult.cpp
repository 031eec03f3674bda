/*
 * Builds the readable text from the lines alone, without consulting regions.
 */
#include "core/OCR/OCRResult.hpp"

#include "core/OCR/OCRSegmentation.hpp"

namespace quillora {

std::string OCRResult::plainText() const {
    return OCRSegmentation::assemble(lines, OCRSegmentation::paragraphGapFactor);
}

} // namespace quillora
