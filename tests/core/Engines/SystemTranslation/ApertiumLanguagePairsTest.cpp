/*
 * Checks the tables that link language tags, Apertium codes, mode file names and Debian packages.
 * Tags are first reduced to three-letter codes, and mode names and package lookups then work on
 * those codes, so the last test also checks that package codes are known to the tag mapping.
 */
#include "core/Engines/SystemTranslation/ApertiumLanguagePairs.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using Mode = ApertiumLanguagePairs::ModeName;

TEST(ApertiumLanguagePairs, mapsTheProgramsTagsToApertiumCodesAndBack) {
    // Only the part before "-" or "_" counts, and case does not matter. Both Chinese scripts
    // become "zho", so the script cannot be recovered from the code.
    const std::pair<const char*, std::optional<std::string>> tags[] = {
        {"en", "eng"},      {"en-US", "eng"},      {"es", "spa"},    {"fr", "fra"},
        {"de", "deu"},      {"ru", "rus"},         {"ja", "jpn"},    {"ko", "kor"},
        {"zh-Hans", "zho"}, {"zh-Hant", "zho"},    {"zh_TW", "zho"}, {"zh", "zho"},
        {"pt_BR", "por"},   {"ENG", "eng"},        {"spa", "spa"},   {"xx", std::nullopt},
        {"", std::nullopt}, {"-en", std::nullopt},
    };
    for (const auto& [tag, code] : tags)
        EXPECT_EQ(ApertiumLanguagePairs::apertiumCode(tag), code) << tag;

    EXPECT_EQ(ApertiumLanguagePairs::languageTag("eng"), "en");
    EXPECT_EQ(ApertiumLanguagePairs::languageTag("spa"), "es");
    // A code without a shorter tag comes back unchanged, even an unknown one.
    EXPECT_EQ(ApertiumLanguagePairs::languageTag("frp"), "frp");
    EXPECT_EQ(ApertiumLanguagePairs::languageTag("qqq"), "qqq");
}

TEST(ApertiumLanguagePairs, readsModeFileNamesAsDirections) {
    // A name is two known, different codes joined by one hyphen, with an optional variant after
    // "_". Two-letter codes are normalised, so "fr-es" equals "fra-spa". An empty variant, a third
    // part or upper-case codes are refused, although apertiumCode accepts "ENG".
    const std::pair<const char*, std::optional<Mode>> names[] = {
        {"eng-spa", Mode{"eng", "spa", ""}}, {"spa-eng_US", Mode{"spa", "eng", "US"}},
        {"fr-es", Mode{"fra", "spa", ""}}, // the older two-letter names
        {"eng-spa-tagger", std::nullopt},    {"eng", std::nullopt},
        {"eng-xyz", std::nullopt},           {"eng-eng", std::nullopt},
        {"eng-spa_", std::nullopt},          {"en-US-es", std::nullopt},
        {"ENG-spa", std::nullopt},
    };
    for (const auto& [name, mode] : names)
        EXPECT_EQ(ApertiumLanguagePairs::parseModeName(name), mode) << name;
}

TEST(ApertiumLanguagePairs, knowsWhichDebianPackageProvidesADirection) {
    // The lookup depends on direction: one package may serve both ways, as for English and
    // Spanish, but Breton to French has no reverse.
    const std::tuple<const char*, const char*, std::optional<std::string>> directions[] = {
        {"eng", "spa", "apertium-eng-spa"}, {"spa", "eng", "apertium-eng-spa"},
        {"fra", "spa", "apertium-fr-es"},   {"spa", "fra", "apertium-fr-es"},
        {"bre", "fra", "apertium-br-fr"},   {"fra", "bre", std::nullopt}, // built one way only
        {"eng", "fra", std::nullopt},       {"eng", "deu", std::nullopt},
    };
    for (const auto& [source, target, package] : directions)
        EXPECT_EQ(ApertiumLanguagePairs::packageFor(source, target), package)
            << source << "-" << target;

    // Debian 12 packages nothing for Chinese, Japanese, Korean or German.
    for (const auto& package : ApertiumLanguagePairs::debianPackages()) {
        for (std::string_view code : {"zho", "jpn", "kor", "deu"}) {
            EXPECT_NE(package.first, code) << package.name;
            EXPECT_NE(package.second, code) << package.name;
        }
        // A code that apertiumCode did not know would leave the package out of reach for any
        // language tag.
        EXPECT_TRUE(ApertiumLanguagePairs::apertiumCode(package.first)) << package.name;
        EXPECT_TRUE(ApertiumLanguagePairs::apertiumCode(package.second)) << package.name;
    }
}
