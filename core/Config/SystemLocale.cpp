/*
 * Derives a region and an ordered list of language tags from POSIX locale names. fromEnvironment()
 * settles on one locale, takes the region from it, then collects tags from LANGUAGE and finally
 * from the locale itself. languageTag() and regionOf() share parse(), so both reject the same
 * malformed names. Variables are read through a lookup function, which lets a caller supply its
 * own values; current() passes the process environment.
 */
#include "core/Config/SystemLocale.hpp"

#include <algorithm>
#include <cstdlib>

namespace quillora {
namespace {

struct LocaleParts {
    std::string language;  // lower-case, 2-3 letters
    std::string territory; // upper-case 2 letters or 3 digits; may be empty
    std::string modifier;  // after "@"; may be empty
};

// These helpers handle ASCII only and, unlike the <cctype> functions, do not depend on the C
// locale in force.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<LocaleParts> parse(std::string_view name) {
    LocaleParts parts;
    // Modifier and codeset are cut off before the separator search, because a codeset may hold a
    // "-": "en.UTF-8" would otherwise give the language "en.UTF".
    if (auto at = name.find('@'); at != std::string_view::npos) {
        parts.modifier = std::string(name.substr(at + 1));
        name = name.substr(0, at);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    std::string_view language = name, territory;
    // Splits at the first separator only, so "zh-Hans-CN" leaves "Hans-CN" as territory and is
    // rejected below.
    if (auto sep = name.find_first_of("_-"); sep != std::string_view::npos) {
        language = name.substr(0, sep);
        territory = name.substr(sep + 1);
    }
    if (language.size() < 2 || language.size() > 3 ||
        !std::all_of(language.begin(), language.end(), isAlpha))
        return std::nullopt;
    const bool letters =
        territory.size() == 2 && std::all_of(territory.begin(), territory.end(), isAlpha);
    const bool digits =
        territory.size() == 3 && std::all_of(territory.begin(), territory.end(), isDigit);
    // A territory of the wrong shape rejects the whole name, while an empty one is fine; "es_419"
    // passes as three digits.
    if (!territory.empty() && !letters && !digits) return std::nullopt;
    for (char c : language)
        parts.language += lower(c);
    for (char c : territory)
        parts.territory += upper(c);
    return parts;
}

// The script a tag must carry to say what the POSIX name implies: Chinese by region, and the
// script modifiers glibc uses.
std::string scriptOf(const LocaleParts& p) {
    // A script modifier wins over the region rule; other modifiers, such as "euro", add nothing.
    if (p.modifier == "latin") return "Latn";
    if (p.modifier == "cyrillic") return "Cyrl";
    if (p.modifier == "devanagari") return "Deva";
    if (p.language == "zh") {
        if (p.territory == "TW" || p.territory == "HK" || p.territory == "MO") return "Hant";
        if (p.territory == "CN" || p.territory == "SG" || p.territory == "MY") return "Hans";
    }
    // Plain "zh" or another region names no script, so the tag goes without one.
    return {};
}

bool isCLocale(std::string_view name) {
    // The prefix test catches names with a codeset, such as "C.UTF-8".
    return name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

} // namespace

std::optional<std::string> SystemLocale::languageTag(std::string_view posixLocale) {
    if (isCLocale(posixLocale)) return std::nullopt;
    auto parts = parse(posixLocale);
    if (!parts) return std::nullopt;
    std::string tag = parts->language;
    // BCP 47 wants language, script, region in this order: "zh_HK" gives "zh-Hant-HK".
    if (auto script = scriptOf(*parts); !script.empty()) tag += "-" + script;
    if (!parts->territory.empty()) tag += "-" + parts->territory;
    return tag;
}

std::optional<std::string> SystemLocale::regionOf(std::string_view posixLocale) {
    if (isCLocale(posixLocale)) return std::nullopt;
    auto parts = parse(posixLocale);
    if (!parts || parts->territory.empty()) return std::nullopt;
    return parts->territory;
}

SystemLocale SystemLocale::fromEnvironment(const Lookup& lookup) {
    auto nonEmpty = [&](const char* name) -> std::optional<std::string> {
        auto v = lookup(name);
        if (v && !v->empty()) return v;
        return std::nullopt;
    };
    // The precedence of the messages category; an empty variable counts as unset.
    std::optional<std::string> locale = nonEmpty("LC_ALL");
    if (!locale) locale = nonEmpty("LC_MESSAGES");
    if (!locale) locale = nonEmpty("LANG");

    SystemLocale result;
    // Returns before LANGUAGE is read, so without a usable locale both fields stay empty.
    if (!locale || isCLocale(*locale)) return result;
    // A locale that does not parse leaves the region absent, but the LANGUAGE entries below still
    // count.
    result.regionID = regionOf(*locale);

    auto add = [&](std::string_view name) {
        // Duplicates are compared as finished tags, so "en_US" and "en-US.UTF-8" count once, at
        // the earlier place. Names that give no tag, including empty entries from "::", are passed
        // over.
        auto tag = languageTag(name);
        if (tag && std::find(result.preferredLanguages.begin(), result.preferredLanguages.end(),
                             *tag) == result.preferredLanguages.end())
            result.preferredLanguages.push_back(*tag);
    };
    if (auto list = nonEmpty("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            add(rest.substr(0, colon));
            // Needed for the last entry: npos + 1 wraps to 0, so the same text would be taken
            // again without end.
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    // Comes last so that the list keeps its priority: LANGUAGE "en_GB:zh_CN" with locale
    // "zh_CN.UTF-8" gives en-GB, zh-Hans-CN and region CN.
    add(*locale);
    return result;
}

SystemLocale SystemLocale::current() {
    return fromEnvironment([](const std::string& name) -> std::optional<std::string> {
        // Copied at once, since a later change to the environment may invalidate the pointer
        // getenv() returns.
        if (const char* v = std::getenv(name.c_str())) return std::string(v);
        return std::nullopt;
    });
}

} // namespace quillora
