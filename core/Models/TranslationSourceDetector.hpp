#pragma once

#include "core/Models/LanguageRecognizer.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillora {

// Turns the configured source "auto" into a concrete language code by combining a statistical
// recogniser with the Unicode scripts present in the text. The recogniser alone is unreliable
// on short text and weighs Chinese and Japanese by bytes, so script evidence decides short and
// mixed text.
//
// Scripts, as scalars: kana U+3040-U+30FF; Hangul U+AC00-U+D7AF, U+1100-U+11FF, U+3130-U+318F;
// Han U+4E00-U+9FFF, U+3400-U+4DBF, U+20000-U+2A6DF; Latin letters ASCII A-Z and a-z;
// Cyrillic U+0400-U+04FF. A Latin (or Cyrillic) run is a maximal stretch of three or more
// such letters.
//
// Every detected code is one of supportedCodes(). Nothing is raised: absent means that no
// language could be determined. The overloads without a recogniser use
// LanguageRecognizer::shared() (script rules alone when none is installed). All functions are
// synchronous, keep no state between calls and are safe from any thread. Each scan of the text
// is a single forward pass, so a megabyte on one line costs a few passes, never the square.
struct TranslationSourceDetector {
    // "en", "ja", "ko", "fr", "de", "es", "ru", "zh-Hans", "zh-Hant".
    static const std::set<std::string, std::less<>>& supportedCodes();

    // For translating towards `targetLanguage`: prefers a language other than the target's own
    // (the English words inside Chinese text, the part that needs translating). A configured
    // source other than exactly "auto" is answered unchanged, unvalidated; a blank text gives
    // absent. Web and e-mail addresses are ignored; a text of addresses only is judged by the
    // two-argument form.
    static std::optional<std::string> sourceLanguageCode(std::string_view text,
                                                         std::string_view configuredSource,
                                                         std::string_view targetLanguage);
    static std::optional<std::string> sourceLanguageCode(std::string_view text,
                                                         std::string_view configuredSource,
                                                         std::string_view targetLanguage,
                                                         const LanguageRecognizer& recognizer);

    // Which language the text is in (speech voices, the reader's source locale). A configured
    // source other than exactly "auto" is answered unchanged; a blank text gives absent.
    static std::optional<std::string> sourceLanguageCode(std::string_view text,
                                                         std::string_view configuredSource);
    static std::optional<std::string> sourceLanguageCode(std::string_view text,
                                                         std::string_view configuredSource,
                                                         const LanguageRecognizer& recognizer);

    // The text with every web or e-mail address replaced by one space. An address is what the
    // pattern (https?://\S+|www\.\S+|\S+@\S+\.\S+) matches, found as a regular-expression
    // engine finds it (leftmost, first alternative first, greedy), but in one pass without
    // backtracking: a long line without spaces costs linear time.
    static std::string removingAddresses(std::string_view text);

    // The language family of a tag: "zh" for any tag beginning "zh", else the first non-empty
    // part before a "-" ("en-US" gives "en").
    static std::string family(std::string_view tag);
};

} // namespace quillora
