/*
 * Checks, through tables of input and expected output, the parsers that turn one line of CC-CEDICT
 * or CMUdict text into an entry, and the formatters that turn numbered pinyin and ARPABET phonemes
 * into readable pronunciation. The parsers take one line at a time and answer nullopt for a line
 * that yields no entry. CEDICT readings stay in their numbered form after parsing, since marking
 * tones is left to the pinyin formatter, while a CMUdict entry already carries its IPA. The tests
 * share no state and can run in any order.
 */
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

struct CEDICTCase {
    const char* line;
    // Holds traditional form, simplified form, raw reading and senses, in that order; nullopt
    // means the line must be rejected. Only rows whose two forms differ, such as 學習 and 学习, would
    // reveal a swap of the first two.
    std::optional<CEDICTEntry> expected;
};

TEST(CEDICTParserTest, readsRealLinesAndRejectsMalformedOnes) {
    // Only slashes divide senses: "/hello; hi/" stays one sense, while "/hello/hi/" gives two. The
    // rejected rows each break one part of the layout, such as a lost bracket, a single headword,
    // or senses that are all blank.
    const CEDICTCase cases[] = {
        {"你好 你好 [ni3 hao3] /hello; hi/",
         CEDICTEntry{"你好", "你好", "ni3 hao3", {"hello; hi"}}},
        {"你好 你好 [ni3 hao3] /hello/hi/",
         CEDICTEntry{"你好", "你好", "ni3 hao3", {"hello", "hi"}}},
        {"學習 学习 [xue2 xi2] /to learn/to study/",
         CEDICTEntry{"學習", "学习", "xue2 xi2", {"to learn", "to study"}}},
        // Real lines with digits, capitals and a middle dot in the reading, and a slash-free
        // bracket inside a sense.
        {"11區 11区 [11 Qu1] /(ACG) Japan (from the anime \"Code Geass\", in which Japan was "
         "renamed Area 11)/",
         CEDICTEntry{
             "11區",
             "11区",
             "11 Qu1",
             {"(ACG) Japan (from the anime \"Code Geass\", in which Japan was renamed Area 11)"}}},
        {"3C 3C [san1 C] /computers, communications, and consumer electronics/China Compulsory "
         "Certificate (CCC)/",
         CEDICTEntry{"3C",
                     "3C",
                     "san1 C",
                     {"computers, communications, and consumer electronics",
                      "China Compulsory Certificate (CCC)"}}},
        {"呂 吕 [Lu:3] /surname Lü/", CEDICTEntry{"呂", "吕", "Lu:3", {"surname Lü"}}},
        {"卡爾·馬克思 卡尔·马克思 [Ka3 er3 · Ma3 ke4 si1] /Karl Marx (1818-1883), German socialist "
         "philosopher, "
         "political activist and founder of Marxism/",
         CEDICTEntry{"卡爾·馬克思",
                     "卡尔·马克思",
                     "Ka3 er3 · Ma3 ke4 si1",
                     {"Karl Marx (1818-1883), German socialist philosopher, political activist and "
                      "founder of Marxism"}}},
        // Padding is trimmed from the head and from each sense; empty senses are dropped.
        {"\t好 好 [hao3]  /  good //well / ", CEDICTEntry{"好", "好", "hao3", {"good", "well"}}},
        {"你好 你好 [ni3 hao3] hello", std::nullopt},
        {"你好 [ni3 hao3] /hello/", std::nullopt},
        {"你好 你好 [ni3 hao3] / /", std::nullopt},
        {"你好 你好 ni3 hao3] /hello/", std::nullopt},
        {"你好 你好 [ni3 hao3 /hello/", std::nullopt},
        {"# CC-CEDICT", std::nullopt},
        {"#! entries=125049", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CEDICTParser::parse(c.line), c.expected) << c.line;
}

TEST(PinyinFormatterTest, marksTheRightVowelOfEachSyllable) {
    // In "gui4" and "liu2" the second vowel takes the mark, in "dou4" the first. Tone 5 just loses
    // its digit, while "m2" and "hao0" come back unchanged. A capital survives on an unmarked
    // letter ("Lu:4" gives "Lǜ") but not on the marked vowel itself ("Ao4" gives "ào").
    const std::pair<const char*, const char*> cases[] = {
        {"ni3 hao3", "nǐ hǎo"},
        {"lu:4", "lǜ"},
        {"Lu:4", "Lǜ"},
        {"nv3", "nǚ"},
        {"gui4", "guì"},
        {"liu2", "liú"},
        {"zhong1", "zhōng"},
        {"dou4", "dòu"},
        {"xue2", "xué"},
        {"Ao4", "ào"},
        {"Er4", "èr"},
        {"ma5", "ma"},
        {"r5", "r"},
        {"m2", "m2"},
        {"hao", "hao"},
        {"hao0", "hao0"},
        {"11 Qu1", "11 Qū"},
        {"21 san1 ti3", "21 sān tǐ"},
        {"Ka3 er3 · Ma3 ke4 si1", "Kǎ ěr · Mǎ kè sī"},
        {"san1 D da3 yin4", "sān D dǎ yìn"},
        {"  ni3   hao3 ", "nǐ hǎo"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(PinyinFormatter::display(input), expected) << input;
}

TEST(CMUDictParserTest, readsWordsAndSkipsAlternatesAndComments) {
    // The stress mark stands directly before the vowel, not at the start of the syllable: HH AH0 L
    // OW1 gives "həlˈoʊ". A word with no phonemes, or with only unknown ones, is no entry.
    const std::pair<const char*, std::optional<CMUPronunciation>> cases[] = {
        {"hello HH AH0 L OW1", CMUPronunciation{"hello", "həlˈoʊ"}},
        {"HELLO HH AH0 L OW1", CMUPronunciation{"hello", "həlˈoʊ"}},
        {"'bout B AW1 T", CMUPronunciation{"'bout", "bˈaʊt"}},
        {"aalborg AO1 L B AO0 R G # place, danish", CMUPronunciation{"aalborg", "ˈɔlbɔɹɡ"}},
        {"water W AO1 T ER0", CMUPronunciation{"water", "wˈɔtɚ"}},
        {"information IH2 N F ER0 M EY1 SH AH0 N", CMUPronunciation{"information", "ˌɪnfɚmˈeɪʃən"}},
        {"hello(2) HH EH0 L OW1", std::nullopt},
        {"dail(2) D OY1 L # org, irish", std::nullopt},
        {";;; # CMUdict  --  Major Version: 0.07", std::nullopt},
        {"# a comment line", std::nullopt},
        {"lonely", std::nullopt},
        {"word XX QQ1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(CMUDictParser::parse(line), expected) << line;
}

TEST(ARPABETToIPATest, convertsStressAndUnknownPhonemes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ARPABETToIPA::convert(V{}), "");
    EXPECT_EQ(ARPABETToIPA::convert(V{"IH0"}), "ɪ");
    // AH and ER change their symbol with stress, not just their mark: digit 0 gives ə and ɚ, while
    // a stressed one gives ʌ and ɝ.
    EXPECT_EQ(ARPABETToIPA::convert(V{"AH0", "ER0", "AH1", "ER1", "ER2"}), "əɚˈʌˈɝˌɝ");
    EXPECT_EQ(ARPABETToIPA::convert(V{"CH", "JH", "TH", "DH", "NG", "ZH", "Y", "R", "G"}),
              "tʃdʒθðŋʒjɹɡ");
    // Only digits 1 and 2 add a mark; a vowel with no digit, or with another one such as 7, is
    // still converted, without a mark.
    EXPECT_EQ(ARPABETToIPA::convert(V{"OY1", "AW2", "EY", "AY7"}), "ˈɔɪˌaʊeɪaɪ");
    // An unknown phoneme adds nothing, also no dangling stress mark.
    EXPECT_EQ(ARPABETToIPA::convert(V{"K", "XX1", "AE1", "T", ""}), "kˈæt");
}

} // namespace
