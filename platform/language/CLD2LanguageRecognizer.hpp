#pragma once

#include "core/Models/LanguageRecognizer.hpp"

namespace quillora::platform {

// Language recognition with CLD2 (Compact Language Detector 2), offline and fast.
//
// CLD2 reports up to three languages with the share of the text's letter bytes each holds;
// that share, as a fraction, is the hypothesis's probability. It weighs by bytes (a Chinese or
// Japanese character counts three times a Latin letter) and answers nothing for text shorter
// than a phrase ("hello", "你好"), which is why the detection rules lean on script evidence.
// Chinese comes as "zh" (Simplified) or "zh-Hant".
//
// Stateless; CLD2 is thread-safe, so one instance serves every thread.
class CLD2LanguageRecognizer final : public LanguageRecognizer {
public:
    // Longer texts are judged by their first this many bytes (cut at a character boundary):
    // the language of 16 MiB of text is plain long before its end.
    static constexpr std::size_t sampleLimit = std::size_t{16} << 20;

    // Invalid UTF-8 reads as U+FFFD rather than making CLD2 give up on the whole text.
    std::vector<LanguageHypothesis> languageHypotheses(std::string_view text,
                                                       std::size_t maximum) const override;
};

} // namespace quillora::platform
