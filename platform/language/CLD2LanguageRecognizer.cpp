/*
 * Turns a text into a short list of language codes with probabilities by running CLD2 once over a
 * bounded sample. The text is cut at a character boundary, then made valid UTF-8, and the
 * detector's three result slots are filtered into the answer. Nothing is kept between calls.
 */
#include "platform/language/CLD2LanguageRecognizer.hpp"

#include "core/Base/UnicodeText.hpp"

// CLD2's header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

#include <string>

namespace quillora::platform {
namespace {

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view prefixAtBoundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // With a limit of 4, "你好" (three bytes a character) has a continuation byte at index 4, so end
    // steps back to 3 and only the first character is kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

std::vector<LanguageHypothesis>
CLD2LanguageRecognizer::languageHypotheses(std::string_view text, std::size_t maximum) const {
    if (maximum == 0 || text.empty()) return {};
    const std::string sample = unicode::lossyUTF8(prefixAtBoundary(text, sampleLimit));

    CLD2::Language languages[3];
    int percents[3];
    double scores[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(sample.data(), static_cast<int>(sample.size()),
                                            /*is_plain_text=*/true, /*cld_hints=*/nullptr,
                                            /*flags=*/0, languages, percents, scores,
                                            /*resultchunkvector=*/nullptr, &textBytes, &reliable,
                                            &validPrefix);

    std::vector<LanguageHypothesis> found;
    for (int i = 0; i < 3 && found.size() < maximum; ++i) {
        // An unused slot is skipped rather than ending the loop, so a usable slot after it still
        // counts towards the maximum.
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
        const char* code = CLD2::LanguageCode(languages[i]);
        if (code == nullptr || std::string_view(code) == "un") continue;
        found.push_back({code, percents[i] / 100.0});
    }
    return found;
}

} // namespace quillora::platform
