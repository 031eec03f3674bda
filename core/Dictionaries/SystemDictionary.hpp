#pragma once

#include "core/Dictionaries/EnglishChineseDictionary.hpp"
#include "core/Dictionaries/SystemDictionaryPort.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The three questions the dictionary card and the result panel ask of the machine's own
// dictionaries: the raw definition of a term, the definition broken into short lines for a
// small panel, and the word a short entry points to ("= colour"). Keeps no state beyond the
// port; every function answers "nothing" instead of failing. Thread-safe, quick for one term.
class SystemDictionary {
public:
    // Bounds of formattedDefinition: lines before the "…" line, characters before the "…".
    static constexpr std::size_t maxLines = 12;
    static constexpr std::size_t maxCharacters = 600;
    // Only definitions of at most this many characters are read for a reference.
    static constexpr std::size_t maxReferenceDefinition = 199;

    // A null port reads as a machine without dictionaries.
    // A null English→Chinese source reads as none.
    explicit SystemDictionary(std::shared_ptr<const SystemDictionaryPort> port,
                              std::shared_ptr<const EnglishChineseDictionary> englishChinese = {});

    // The port's text for `term` when it is not empty.
    std::optional<std::string> definition(std::string_view term) const;
    // definition() through formatted().
    std::optional<std::string> formattedDefinition(std::string_view term) const;
    // referenceIn() of definition().
    std::optional<std::string> crossReference(std::string_view term) const;
    // Whether any dictionary is installed.
    bool hasDictionaries() const;
    // The Chinese equivalents of an English word, one headword a line; blocks while the index
    // is built on the first call, so never on the interface thread.
    std::optional<std::string> chineseEquivalents(std::string_view englishTerm) const;
    // Whether a look-up for `targetLanguage` ("zh-Hans", "zh") wants chineseEquivalents().
    static bool wantsChinese(std::string_view targetLanguage);

    // Starts a line at every "▸" marker, circled sense number ①-⑩ and plain sense number
    // between spaces, ends the header after its second " | ", drops empty lines, then keeps
    // at most 12 lines (adding a "…" line) and 600 characters (adding "…"). Pure.
    static std::string formatted(std::string_view definition);
    // The word after the first "=" (optional white space, then a Latin letter and 1 to 30
    // letters or hyphens) of a definition of at most 199 characters, unless it is `term` in
    // another letter case. Pure.
    static std::optional<std::string> referenceIn(std::string_view definition,
                                                  std::string_view term);

private:
    std::shared_ptr<const SystemDictionaryPort> port_;
    std::shared_ptr<const EnglishChineseDictionary> englishChinese_;
};

} // namespace quillora
