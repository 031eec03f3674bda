/*
 * Builds the help address and checks it before handing it out. helpURL() percent-encodes the
 * version, appends the anchor unchanged and passes the whole text to isWellFormedAddress(),
 * falling back to the bare site if that fails. The check is a single forward scan whose flags
 * record which part of the address it is in, with ICU decoding the UTF-8.
 */
#include "core/Config/SupportLinks.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillora {
namespace {

bool isVersionCharacter(UChar32 c) {
    if (c == '.' || c == '_' || c == '-') return true;
    // Goes by Unicode category, so letters, marks and numbers of any script stay unencoded.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i past the whole character, so start to i is its byte range.
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && isVersionCharacter(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // Not a version character, or an invalid byte sequence: every byte is encoded.
        for (std::int32_t j = start; j < i; ++j) {
            // One escape per byte, high half first: a space (0x20) gives "%20" and "€" gives
            // "%E2%82%AC".
            out += '%';
            out += hex[bytes[j] >> 4];
            out += hex[bytes[j] & 0xF];
        }
    }
    return out;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAllowedASCII(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // "%", "#" and the square brackets are missing on purpose: the scan in isWellFormedAddress()
    // handles them itself.
    constexpr std::string_view others = "-._~!$&'()*+,;=:@/?";
    return others.find(c) != std::string_view::npos;
}

// RFC 3987 ucschar, and iprivate where the query allows it.
bool isAllowedNonASCII(UChar32 c, bool inQuery) {
    // The gaps between these ranges leave out surrogates, private use and the noncharacters U+FDD0
    // to U+FDEF.
    if ((c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF))
        return true;
    // The low 16 bits rule out the last two code points of each plane, such as U+1FFFE.
    if (c >= 0x10000 && c <= 0xEFFFD && (c & 0xFFFF) <= 0xFFFD) return true;
    if (inQuery &&
        ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0x10FFFD && (c & 0xFFFF) <= 0xFFFD)))
        return true;
    return false;
}

} // namespace

bool SupportLinks::isWellFormedAddress(std::string_view text) {
    // scheme ":" "//" authority, then path, query and fragment.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    if (text.substr(colon + 1, 2) != "//" || colon + 3 >= text.size() || text[colon + 3] == '/')
        return false;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    bool inAuthority = true, inQuery = false, inFragment = false;
    std::int32_t i = static_cast<std::int32_t>(colon + 3);
    while (i < length) {
        const char c = text[i];
        // Once the authority has ended it does not begin again, so brackets in a later part reach
        // isAllowedASCII() and are refused.
        if (c == '/' || c == '?' || c == '#') inAuthority = false;
        if (inAuthority && (c == '[' || c == ']')) { // an IPv6 literal
            ++i;
            continue;
        }
        if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
            // Private-use characters are allowed in the query only, so the fragment must clear
            // this flag.
            inQuery = false;
            ++i;
            continue;
        }
        if (c == '?' && !inFragment) inQuery = true;
        if (c == '%') {
            // The length test comes first so that an escape cut off at the end, such as "%4", is
            // refused without reading past the text.
            if (i + 2 >= length || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 3;
            continue;
        }
        if (static_cast<std::uint8_t>(c) < 0x80) {
            if (!isAllowedASCII(c)) return false;
            ++i;
            continue;
        }
        UChar32 u;
        U8_NEXT(bytes, i, length, u);
        if (u < 0 || !isAllowedNonASCII(u, inQuery)) return false;
    }
    return true;
}

std::string SupportLinks::helpURL(const std::optional<std::string>& appVersion,
                                  const std::optional<std::string>& anchor) {
    std::string text(site);
    // The query must go before the "#", or it would become part of the fragment.
    if (appVersion && !appVersion->empty()) {
        std::string encoded = percentEncoded(*appVersion);
        if (!encoded.empty()) text += "?v=" + encoded;
    }
    if (anchor && !anchor->empty()) text += "#" + *anchor;
    // The check covers the whole text, so a bad anchor drops the version as well.
    if (!isWellFormedAddress(text)) return std::string(site);
    return text;
}

} // namespace quillora
