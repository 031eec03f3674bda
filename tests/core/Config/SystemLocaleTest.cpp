/*
 * Checks how POSIX locale names become language tags and regions, and how the locale variables
 * combine into one SystemLocale. Most environment cases go through an injected lookup, which
 * leaves the process untouched; the last test sets real variables and restores them.
 */
#include "core/Config/SystemLocale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace quillora;

namespace {
// A variable missing from the map answers nullopt, which keeps "unset" distinct from "set but
// empty".
SystemLocale fromMap(const std::map<std::string, std::string>& env) {
    return SystemLocale::fromEnvironment(
        [&](const std::string& name) -> std::optional<std::string> {
            if (auto it = env.find(name); it != env.end()) return it->second;
            return std::nullopt;
        });
}
} // namespace

TEST(SystemLocale, posixNamesBecomeLanguageTags) {
    // The part after the dot is dropped and letter case is normalised. Chinese gains a script from
    // its region, Hans for CN and SG, Hant for TW and HK, but bare "zh" gains none. "@latin" adds
    // Latn, "@euro" nothing. A region may be three digits, as in 419, but not three letters.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"zh_CN.UTF-8", "zh-Hans-CN"},
        {"zh_SG", "zh-Hans-SG"},
        {"zh_TW.UTF-8", "zh-Hant-TW"},
        {"zh_HK.Big5", "zh-Hant-HK"},
        {"zh", "zh"},
        {"en_US.UTF-8", "en-US"},
        {"en_CN", "en-CN"},
        {"de_DE@euro", "de-DE"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"EN_us", "en-US"},
        {"zh-CN", "zh-Hans-CN"},
        {"es_419.UTF-8", "es-419"},
        {"fil_PH", "fil-PH"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"english", std::nullopt},
        {"zh_CHN", std::nullopt},
        {"e_US", std::nullopt},
        {"../../etc", std::nullopt},
    };
    for (const auto& [name, tag] : cases)
        EXPECT_EQ(SystemLocale::languageTag(name), tag) << name;
    EXPECT_EQ(SystemLocale::regionOf("zh_CN.UTF-8"), "CN");
    EXPECT_EQ(SystemLocale::regionOf("en_us"), "US");
    EXPECT_EQ(SystemLocale::regionOf("zh"), std::nullopt);
    EXPECT_EQ(SystemLocale::regionOf("C.UTF-8"), std::nullopt);
}

TEST(SystemLocale, environmentFollowsTheMessagesPrecedenceAndGettextsLanguageList) {
    struct Case {
        std::map<std::string, std::string> env;
        SystemLocale expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG; an empty value is passed over. The winner alone
    // gives the region. LANGUAGE entries come first, and the winner's language is appended unless
    // already listed: "::bogus-name:ja" with en_GB gives ja, en-GB. Under the C locale LANGUAGE is
    // ignored.
    const std::vector<Case> cases = {
        {{{"LANG", "zh_CN.UTF-8"}}, {"CN", {"zh-Hans-CN"}}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, {"TW", {"zh-Hant-TW"}}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}},
         {"DE", {"de-DE"}}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}}, {"US", {"en-US"}}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en_US:fr"}},
         {"US", {"zh-Hans-CN", "en-US", "fr"}}},
        {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "::bogus-name:ja"}}, {"GB", {"ja", "en-GB"}}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, {std::nullopt, {}}},
        {{{"LANG", "zh.UTF-8"}}, {std::nullopt, {"zh"}}},
        {{}, {std::nullopt, {}}},
    };
    for (const Case& c : cases) {
        SystemLocale got = fromMap(c.env);
        EXPECT_EQ(got.regionID, c.expected.regionID);
        EXPECT_EQ(got.preferredLanguages, c.expected.preferredLanguages);
    }
}

TEST(SystemLocale, currentReadsTheProcessEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
        const char* v = std::getenv(name);
        // The value is copied because unsetenv may invalidate the pointer from getenv. All four
        // variables are cleared, since an inherited LC_ALL would override the LANG set below.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        unsetenv(name);
    }
    setenv("LANG", "zh_CN.UTF-8", 1);
    const SystemLocale got = SystemLocale::current();
    // Restoring comes before the check, and a variable that was unset is removed again, not left
    // empty.
    for (const Saved& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
    EXPECT_EQ(got, (SystemLocale{"CN", {"zh-Hans-CN"}}));
}
