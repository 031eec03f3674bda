#include "core/Reader/ExportFileName.hpp"

#include "core/Base/UnicodeText.hpp"

#include <unicode/uchar.h>

namespace quillora::ExportFileName {
namespace {

bool isReplaced(char32_t c) {
    if (c == U'/' || c == U'\\' || c == U'\0') return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED ||
           type == U_SURROGATE || type == U_PRIVATE_USE_CHAR || c == U'\uFFFD';
}

bool isTrimmedAtTheEnds(char32_t c) {
    return c == U'.' || c == U' ';
}

} // namespace

std::string baseName(std::string_view title) {
    std::u32string name;
    bool pendingSpace = false;
    for (char32_t c : unicode::codepoints(title)) {
        // White space (line breaks and tabs included) is a separator between words.
        if (unicode::isWhitespaceOrNewline(c)) {
            pendingSpace = !name.empty();
            continue;
        }
        if (pendingSpace) name += U' ';
        pendingSpace = false;
        name += isReplaced(c) ? U'_' : c;
    }
    // No hidden file and no "." or "..": leading dots go, trailing ones too (some file
    // managers and other systems drop them).
    std::size_t first = 0;
    while (first < name.size() && isTrimmedAtTheEnds(name[first]))
        ++first;
    name.erase(0, first);

    std::string out = unicode::fromCodepoints(name);
    if (out.size() > maxBaseBytes) {
        std::size_t cut = maxBaseBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    while (!out.empty() && isTrimmedAtTheEnds(static_cast<unsigned char>(out.back())))
        out.pop_back();
    if (out.empty() || out.find_first_not_of('_') == std::string::npos)
        return std::string(fallback);
    return out;
}

} // namespace quillora::ExportFileName
