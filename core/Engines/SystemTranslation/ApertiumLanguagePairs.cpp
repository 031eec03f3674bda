/*
 * Maps language tags to Apertium's three-letter codes and back, and answers which Debian package
 * covers a direction. Both tables are fixed and searched from the top, so the order of the
 * language rows decides which tag a code gets. Package lookups compare codes exactly, so tags have
 * to go through apertiumCode first. Mode file names pass through the same mapping after a stricter
 * check of their form.
 */
#include "core/Engines/SystemTranslation/ApertiumLanguagePairs.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillora {
namespace {

// Several rows may share a code, but the first one supplies its tag: "hbs" reads back as "sh" and
// "ron" as "ro". The later "sr", "hr", "bs" and "mo" rows serve only the way from tag to code, so
// they must stay below the main ones.
struct Language {
    std::string_view code; // ISO 639-3 as Apertium writes it
    std::string_view tag;  // the program's tag (ISO 639-1 where there is one)
};

// The program's own languages first, then every language of a Debian pair.
constexpr std::array<Language, 45> kLanguages{{
    {"eng", "en"},
    {"spa", "es"},
    {"fra", "fr"},
    {"deu", "de"},
    {"rus", "ru"},
    {"jpn", "ja"},
    {"kor", "ko"},
    {"zho", "zh"},
    {"afr", "af"},
    {"arg", "an"},
    {"ast", "ast"},
    {"bel", "be"},
    {"bre", "br"},
    {"bul", "bg"},
    {"cat", "ca"},
    {"dan", "da"},
    {"epo", "eo"},
    {"eus", "eu"},
    {"frp", "frp"},
    {"glg", "gl"},
    {"hbs", "sh"},
    {"hin", "hi"},
    {"ind", "id"},
    {"isl", "is"},
    {"ita", "it"},
    {"mkd", "mk"},
    {"nld", "nl"},
    {"nno", "nn"},
    {"nob", "nb"},
    {"nor", "no"},
    {"oci", "oc"},
    {"pol", "pl"},
    {"por", "pt"},
    {"ron", "ro"},
    {"slv", "sl"},
    {"srd", "sc"},
    {"swe", "sv"},
    {"szl", "szl"},
    {"ukr", "uk"},
    {"urd", "ur"},
    {"zlm", "ms"},
    // Other spellings that tags and old mode names use for the same data.
    {"hbs", "sr"},
    {"hbs", "hr"},
    {"hbs", "bs"},
    {"ron", "mo"},
}};

// `apt-cache search apertium-` on Debian 12, pairs only. Most pairs translate both ways; the
// platform layer still treats a direction whose package is installed but whose mode file is
// absent as unsupported, so a pair that upstream builds one way only is never "missing".
const std::vector<ApertiumLanguagePairs::Package> kPackages{
    {"apertium-afr-nld", "afr", "nld", true}, {"apertium-arg-cat", "arg", "cat", true},
    {"apertium-bel-rus", "bel", "rus", true}, {"apertium-br-fr", "bre", "fra", false},
    {"apertium-cat-ita", "cat", "ita", true}, {"apertium-cat-srd", "cat", "srd", true},
    {"apertium-dan-nor", "dan", "nor", true}, {"apertium-en-gl", "eng", "glg", true},
    {"apertium-eng-cat", "eng", "cat", true}, {"apertium-eng-spa", "eng", "spa", true},
    {"apertium-eo-ca", "cat", "epo", true},   {"apertium-eo-en", "eng", "epo", false},
    {"apertium-eo-es", "spa", "epo", true},   {"apertium-eo-fr", "fra", "epo", true},
    {"apertium-es-gl", "spa", "glg", true},   {"apertium-es-pt", "spa", "por", true},
    {"apertium-es-ro", "spa", "ron", true},   {"apertium-eu-en", "eus", "eng", true},
    {"apertium-eu-es", "eus", "spa", true},   {"apertium-fr-es", "fra", "spa", true},
    {"apertium-fra-cat", "fra", "cat", true}, {"apertium-fra-frp", "fra", "frp", true},
    {"apertium-hbs-eng", "hbs", "eng", true}, {"apertium-hbs-mkd", "hbs", "mkd", true},
    {"apertium-hbs-slv", "hbs", "slv", true}, {"apertium-ind-zlm", "ind", "zlm", true},
    {"apertium-isl-eng", "isl", "eng", true}, {"apertium-isl-swe", "isl", "swe", true},
    {"apertium-mkd-bul", "mkd", "bul", true}, {"apertium-mkd-eng", "mkd", "eng", true},
    {"apertium-nno-nob", "nno", "nob", true}, {"apertium-oc-ca", "oci", "cat", true},
    {"apertium-oc-es", "oci", "spa", true},   {"apertium-oci-fra", "oci", "fra", true},
    {"apertium-pol-szl", "pol", "szl", true}, {"apertium-por-cat", "por", "cat", true},
    {"apertium-pt-gl", "por", "glg", true},   {"apertium-rus-ukr", "rus", "ukr", true},
    {"apertium-spa-arg", "spa", "arg", true}, {"apertium-spa-ast", "spa", "ast", true},
    {"apertium-spa-cat", "spa", "cat", true}, {"apertium-spa-ita", "spa", "ita", true},
    {"apertium-srd-ita", "srd", "ita", true}, {"apertium-swe-dan", "swe", "dan", true},
    {"apertium-swe-nor", "swe", "nor", true}, {"apertium-urd-hin", "urd", "hin", true},
};

// The cast to unsigned char is required, since std::tolower is undefined for negative values,
// which bytes of non-ASCII text can be.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

const std::vector<ApertiumLanguagePairs::Package>& ApertiumLanguagePairs::debianPackages() {
    return kPackages;
}

// Normalises case and separators, then looks up only the part before the first hyphen: "pt_BR"
// becomes "pt-br", then "pt", and gives "por". Region and script are dropped without being
// checked.
std::optional<std::string> ApertiumLanguagePairs::apertiumCode(std::string_view tagOrCode) {
    std::string tag = lowered(tagOrCode);
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Every Chinese tag (zh, zh-Hans, zh-Hant, zh-TW) is one language to Apertium.
    if (tag.rfind("zh", 0) == 0) return std::string("zho");
    // Without a hyphen, find returns npos and the whole tag is taken. Empty input, or a tag that
    // starts with a separator, leaves an empty family and is refused.
    std::string family = tag.substr(0, tag.find('-'));
    if (family.empty()) return std::nullopt;
    for (const auto& language : kLanguages) {
        // Either column may match, so "eng" and "en" both give "eng", and "sr" gives "hbs".
        if (family == language.code || family == language.tag) return std::string(language.code);
    }
    return std::nullopt;
}

// The comparison is exact, with no change of case. A code that is not in the table comes back
// unchanged, so the result is no proof that the language is known.
std::string ApertiumLanguagePairs::languageTag(std::string_view code) {
    for (const auto& language : kLanguages) {
        if (code == language.code) return std::string(language.tag);
    }
    return std::string(code);
}

// Expects codes as apertiumCode returns them; "en" or "ENG" matches no row. For "eng" to "epo" the
// row of apertium-eo-en matches forward, but "epo" to "eng" finds nothing, because that row is
// one-way and no other row joins the two.
std::optional<std::string> ApertiumLanguagePairs::packageFor(std::string_view sourceCode,
                                                             std::string_view targetCode) {
    for (const auto& package : kPackages) {
        bool forward = package.first == sourceCode && package.second == targetCode;
        bool backward =
            package.bothWays && package.second == sourceCode && package.first == targetCode;
        if (forward || backward) return std::string(package.name);
    }
    return std::nullopt;
}

// Follows the order of the package table, with the reverse of a two-way pair right after its
// forward direction. The variant stays empty, so a parsed "spa-eng_US" does not compare equal to
// the entry for "spa" to "eng".
std::vector<ApertiumLanguagePairs::ModeName> ApertiumLanguagePairs::packagedDirections() {
    std::vector<ModeName> directions;
    for (const auto& package : kPackages) {
        directions.push_back({std::string(package.first), std::string(package.second), {}});
        if (package.bothWays)
            directions.push_back({std::string(package.second), std::string(package.first), {}});
    }
    return directions;
}

// Cuts off the variant, splits the rest at its single hyphen and maps both halves to three-letter
// codes. "spa-eng_US" gives spa, eng and "US"; the older spelling "fr-es" gives fra and spa with
// no variant.
std::optional<ApertiumLanguagePairs::ModeName>
ApertiumLanguagePairs::parseModeName(std::string_view name) {
    std::string variant;
    // The variant is removed before hyphens are counted, so a hyphen inside it does no harm. It
    // runs from the first underscore to the end and may hold further underscores; a name that ends
    // at its first underscore is refused.
    if (auto underscore = name.find('_'); underscore != std::string_view::npos) {
        variant = std::string(name.substr(underscore + 1));
        name = name.substr(0, underscore);
        if (variant.empty()) return std::nullopt;
    }
    auto dash = name.find('-');
    if (dash == std::string_view::npos || name.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt; // "eng-spa-tagger" and the like are not directions
    auto source = name.substr(0, dash);
    auto target = name.substr(dash + 1);
    // Only the bare codes of the table, never a tag with a region or script.
    auto code = [](std::string_view part) -> std::optional<std::string> {
        // Needed because apertiumCode is more lenient: it would lower "ENG" and cut a longer tag
        // down to its family, and so accept names that are not plain modes.
        if (part.size() < 2 || part.size() > 3) return std::nullopt;
        for (char c : part)
            if (c < 'a' || c > 'z') return std::nullopt;
        return apertiumCode(part);
    };
    auto sourceCode = code(source);
    auto targetCode = code(target);
    // The codes are compared after mapping, so two spellings of one language, such as "es-spa" or
    // "sr-hr", are refused too.
    if (!sourceCode || !targetCode || *sourceCode == *targetCode) return std::nullopt;
    return ModeName{*sourceCode, *targetCode, variant};
}

} // namespace quillora
