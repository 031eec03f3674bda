#pragma once

#include "core/Engines/CambridgeEntry.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Turns a word page of the online dictionary into a CambridgeEntry.
//
// The page is read with a small forward scanner, one fixed pattern per field, never with a
// regular-expression engine over the whole page: backtracking engines recurse per character
// and overflow the stack on pages of a few megabytes. Every scan moves forward only, so a
// page costs time linear in its length (times the handful of patterns) and constant stack.
// All text taken from the page is plain text: tags are dropped and entities decoded.
struct CambridgeParser {
    // The entry of the page; absent when it has no headword, or neither senses nor IPA.
    static std::optional<CambridgeEntry> parse(std::string_view html);
    // The senses of the page's sense blocks; when no block yields one, every definition of the
    // page paired by position with its translations.
    static std::vector<CambridgeSense> parseSenses(std::string_view html);
    // The first IPA transcription within 400 characters after each occurrence of
    // `class="` + marker (marker "uk dpron-i" or "us dpron-i"), without duplicates.
    static std::vector<std::string> regionalPhonetics(std::string_view html,
                                                      std::string_view marker);
    // A page fragment as plain text: tags removed, entities decoded, white space collapsed,
    // and white space, colons and spaces trimmed from both ends.
    static std::string clean(std::string_view fragment);
    // The named entities the dictionary uses, then numeric ones, then "&amp;" last so that an
    // escaped entity ("&amp;lt;") is decoded only once.
    static std::string decodeEntities(std::string_view text);
};

} // namespace quillora
