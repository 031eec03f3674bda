#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The user's region and preferred languages as the environment states them: the locale of
// the messages category (LC_ALL, else LC_MESSAGES, else LANG) and GNU gettext's LANGUAGE
// list, turned into the forms the settings expect ("zh_CN.UTF-8" gives region "CN" and
// language "zh-Hans-CN").
struct SystemLocale {
    // ISO 3166 region of the locale ("CN"); absent for "C", "POSIX" or a locale without one.
    std::optional<std::string> regionID;
    // BCP 47 tags, most preferred first: the LANGUAGE entries, then the locale's own language
    // when the list does not already hold it. Empty under the "C" locale, where gettext ignores
    // LANGUAGE too.
    std::vector<std::string> preferredLanguages;

    bool operator==(const SystemLocale&) const = default;

    // Answers the value of an environment variable, or absent when it is unset.
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
    static SystemLocale fromEnvironment(const Lookup& lookup);
    // From the process environment.
    static SystemLocale current();

    // A POSIX locale name (language[_territory][.codeset][@modifier]; "-" is accepted in place
    // of "_") as a BCP 47 tag: "zh_CN.UTF-8" → "zh-Hans-CN", "zh_TW" → "zh-Hant-TW",
    // "sr_RS@latin" → "sr-Latn-RS", "en_US" → "en-US". Absent for "C", "POSIX" and text that is
    // not a locale name.
    static std::optional<std::string> languageTag(std::string_view posixLocale);
    // The territory of a POSIX locale name, upper-case; absent when it has none.
    static std::optional<std::string> regionOf(std::string_view posixLocale);
};

} // namespace quillora
