/*
 * Feeds HTML to the dictionary page parser and compares the plain-text entry that comes out. The
 * first test reads a whole word page; the others build small pages from the helpers below so that
 * one rule at a time decides the result. A page needs a headword and at least one sense or
 * pronunciation to give an entry. Sense parsing, regional pronunciations, text cleaning and entity
 * decoding are also called on their own, and the last test checks that very large, deeply nested
 * input still parses.
 */
#include "core/Engines/CambridgeParser.hpp"
#include "tests/core/Engines/CambridgeFixtures.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using quillora::test::schedulePage;
using quillora::test::spellcheckPage;

namespace {

// Examples go after the definition but inside the block, because the parser assigns them to the
// sense whose block holds them.
std::string senseBlock(const std::string& definition, const std::string& examples = "") {
    return R"(<div class="def-block ddef_block "><div class="def ddef_d db">)" + definition +
           "</div>" + examples + "</div>";
}

// Carries no translation, so the matching expected example has an empty second field.
std::string example(const std::string& sentence) {
    return R"(<div class="examp dexamp"><span class="eg deg">)" + sentence + "</span></div>";
}

// Names no region, so on its own it counts only for the general list; a test wraps it in a uk or
// us element to fill a regional one.
std::string ipa(const std::string& text) {
    return R"(<span class="ipa dipa">)" + text + "</span>";
}

} // namespace

TEST(CambridgeParserTest, readsAWordPageIntoPlainTextSenses) {
    auto entry = CambridgeParser::parse(schedulePage);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->headword, "schedule");
    EXPECT_EQ(entry->partOfSpeech, "noun");
    // The general list takes both pronunciations in page order, while the two lists below split
    // them by the region element around each one.
    EXPECT_EQ(entry->phonetics, (std::vector<std::string>{"ˈʃedʒ.uːl", "ˈskedʒ.uːl"}));
    EXPECT_EQ(entry->ukPhonetics, (std::vector<std::string>{"ˈʃedʒ.uːl"}));
    EXPECT_EQ(entry->usPhonetics, (std::vector<std::string>{"ˈskedʒ.uːl"}));

    // The block whose definition is only markup and a colon yields no sense.
    ASSERT_EQ(entry->senses.size(), 3u);
    // The source text of this definition has a bold word and ends in a colon and a space; both the
    // tags and that ending are removed.
    const CambridgeSense& first = entry->senses[0];
    EXPECT_EQ(first.definition,
              "a list of planned activities or things to be done showing the times or dates when "
              "they are intended to happen or be done");
    EXPECT_EQ(first.translation, "日程安排，工作计划，进度表");
    EXPECT_EQ(first.level, "B1");
    // Three of four examples; the third has no translation of its own.
    EXPECT_EQ(first.examples,
              (std::vector<CambridgeExample>{
                  {"We're working to a tight schedule.", "我们按照很紧的日程工作。"},
                  {"I have a very busy schedule \u2013 can we meet next week?",
                   "我的日程很满——我们下周见面好吗？"},
                  {"The work was completed on schedule.", ""},
              }));
    EXPECT_EQ(entry->senses[1],
              (CambridgeSense{"a list of the times when buses, trains, etc. arrive and leave",
                              "（公共汽车、火车等的）时刻表",
                              "C1",
                              {{"a train \u201Cschedule\u201D", "火车时刻表"}}}));
    EXPECT_EQ(entry->senses[2], (CambridgeSense{"an official list of things", "", "", {}}));

    EXPECT_EQ(entry->asText(), "schedule  [noun]  /ˈʃedʒ.uːl/ /ˈskedʒ.uːl/\n"
                               "1. 日程安排，工作计划，进度表\n"
                               "2. （公共汽车、火车等的）时刻表\n"
                               "3. an official list of things");
    // Uses the same fallback as asText(), but joins the senses with a full-width semicolon and
    // leaves out the numbers.
    EXPECT_EQ(
        entry->joinedTranslations(),
        "日程安排，工作计划，进度表；（公共汽车、火车等的）时刻表；an official list of things");
}

TEST(CambridgeParserTest, pagesWithoutAUsableEntryYieldNone) {
    const std::string headword = R"(<span class="hw dhw">word</span>)";
    // Each row lacks a usable headword, or has one but no sense and no pronunciation. In the
    // unterminated row the only closing span belongs to the pronunciation inside, so the headword
    // element never ends.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty page", ""},
        {"search page", spellcheckPage},
        {"headword only", headword + R"(<span class="pos dpos">noun</span>)"},
        {"empty headword", R"(<span class="hw dhw"></span>)" + ipa("wɜːd")},
        {"unterminated headword", R"(<span class="hw dhw">word)" + ipa("wɜːd")},
        {"senses without headword", senseBlock("a unit of language") + ipa("wɜːd")},
        {"only blank definitions", headword + senseBlock("<b> </b>:") + senseBlock("&nbsp;")},
    };
    for (const auto& [name, page] : cases)
        EXPECT_FALSE(CambridgeParser::parse(page)) << name;
}

TEST(CambridgeParserTest, pronunciationsAloneMakeAnEntryAndAreLimitedToTwo) {
    // The general list should stop at two distinct values: the third pronunciation repeats the
    // first, and the fourth is new but comes too late. The 400 spaces put the last one too far
    // from its us marker to be counted for that region.
    std::string page = R"(<span class="hw dhw">either</span>)" + ipa("ˈaɪ.ðər") + ipa("ˈiː.ðər") +
                       ipa("ˈaɪ.ðər") + ipa("ˈiː.ðɚ") + R"(<span class="uk dpron-i ">)" +
                       ipa("ˈaɪ.ðər") + R"(</span><span class="uk dpron-i ">)" + ipa("ˈiː.ðər") +
                       R"(</span><span class="uk dpron-i ">)" + ipa("ˈaɪ.ðər") +
                       R"(</span><span class="us dpron-i "><span class="region dreg">us</span>)" +
                       ipa("ˈiː.ðɚ") + R"(</span><span class="us dpron-i ">)" +
                       std::string(400, ' ') + ipa("beyond the window");
    auto entry = CambridgeParser::parse(page);
    ASSERT_TRUE(entry);
    // No sense is needed here, since a headword with a pronunciation is enough for an entry.
    EXPECT_TRUE(entry->senses.empty());
    EXPECT_EQ(entry->partOfSpeech, "");
    EXPECT_EQ(entry->phonetics, (std::vector<std::string>{"ˈaɪ.ðər", "ˈiː.ðər"}));
    // Regional lists are not cut to two, only freed of repeats.
    EXPECT_EQ(entry->ukPhonetics, (std::vector<std::string>{"ˈaɪ.ðər", "ˈiː.ðər"}));
    EXPECT_EQ(entry->usPhonetics, (std::vector<std::string>{"ˈiː.ðɚ"}));
    EXPECT_EQ(entry->asText(), "either  /ˈaɪ.ðər/ /ˈiː.ðər/");

    // Three different values all come back, which shows that the limit of two applies to the
    // general list and not to this function. The marker is found by its class text, here on b
    // elements that never close.
    std::vector<std::string> three = CambridgeParser::regionalPhonetics(
        R"(<b class="uk dpron-i">)" + ipa("a") + R"(<b class="uk dpron-i">)" + ipa("b") +
            R"(<b class="uk dpron-i">)" + ipa("c"),
        "uk dpron-i");
    EXPECT_EQ(three, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CambridgeParserTest, theExampleWindowCountsCharactersNotBytes) {
    // 1400 Chinese characters (4200 bytes) before the sentence still lie inside the window of
    // 1500 characters; 1500 ASCII spaces push it out.
    std::string filler;
    for (int i = 0; i < 1400; ++i)
        filler += "字";
    std::string inside =
        R"(<div class="examp dexamp">)" + filler + R"(<span class="eg deg">kept</span>)";
    std::string outside = R"(<div class="examp dexamp">)" + std::string(1500, ' ') +
                          R"(<span class="eg deg">lost</span>)";
    // Both examples sit in one sense block, so a single parse has to keep the first sentence and
    // lose the second.
    auto senses = CambridgeParser::parseSenses(senseBlock("to go", inside + outside));
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0].examples, (std::vector<CambridgeExample>{{"kept", ""}}));
}

TEST(CambridgeParserTest, keepsTheFirstThreeExamplesWithASentence) {
    // The two blank examples in front do not use up places. The limit counts the sentences kept,
    // so "one", "two" and "three" survive out of seven examples.
    std::string examples = example("") + example("<i> </i>") + example("one") + example("two") +
                           example("three") + example("four") + example("five");
    auto senses = CambridgeParser::parseSenses(senseBlock("to count", examples));
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0].examples,
              (std::vector<CambridgeExample>{{"one", ""}, {"two", ""}, {"three", ""}}));
}

TEST(CambridgeParserTest, withoutSenseBlocksDefinitionsPairWithTranslationsByPosition) {
    // There are three definitions and two translations, matched by index. If the blank second
    // definition were dropped before pairing, "third meaning" would wrongly receive 第二.
    std::string page =
        R"(<div class="def ddef_d db">first meaning</div><span class="trans dtrans">第一</span>)"
        R"(<div class="def ddef_d db"> : </div><span class="trans dtrans x">第二</span>)"
        R"(<div class="def ddef_d db">third meaning</div>)";
    EXPECT_EQ(CambridgeParser::parseSenses(page),
              (std::vector<CambridgeSense>{
                  {"first meaning", "第一", "", {}},
                  // the blank second definition is skipped, but
                  // keeps its place: the third pairs with nothing
                  {"third meaning", "", "", {}},
              }));
}

TEST(CambridgeParserTest, cleaningLeavesPlainText) {
    // Tags are removed before entities are decoded, so &lt;b&gt; ends up as visible text instead
    // of vanishing as a tag. Decoding happens once, which turns &amp;lt; into &lt; and no further.
    // Runs of white space, including wide and non-breaking spaces, shrink to one space, and colons
    // at the end are dropped. An empty <> or a < that never closes stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  <b>move</b>&nbsp;fast : ", "move fast"},
        {"to <a href=\"/x\">go</a>\n\t  <span class=\"gram\">[ I ]</span> away:",
         "to go [ I ] away"},
        {"&amp;lt;b&amp;gt; stays escaped", "&lt;b&gt; stays escaped"},
        {"&lt;b&gt;shown, not a tag&lt;/b&gt;", "<b>shown, not a tag</b>"},
        {"1 <> 2 and a < b", "1 <> 2 and a < b"},
        {"unterminated <b tag", "unterminated <b tag"},
        {"&ldquo;quoted&rdquo; &lsquo;x&rsquo; &mdash; &hellip; &quot;q&quot; &apos;a&#39;",
         "\u201Cquoted\u201D \u2018x\u2019 \u2014 \u2026 \"q\" 'a'"},
        {"wide\u3000space\u00A0here", "wide space here"},
        {":: \n", ""},
    };
    for (const auto& [raw, plain] : cases)
        EXPECT_EQ(CambridgeParser::clean(raw), plain) << raw;
}

TEST(CambridgeParserTest, numericEntitiesDecodeOnceAndOnlyWhenValid) {
    // A valid number becomes its character: hexadecimal 4e2d gives 中 and decimal 65 gives A.
    // Anything invalid is left exactly as written, including a number too large for 32 bits and
    // one without its semicolon. The result is not scanned again, so &amp;#65; stops at &#65;, and
    // a stray & does not hide the entity right after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#x4e2d;", "中"},
        {"&#65;&#66;", "AB"},
        {"&#x1F600;", "😀"},
        {"&#xD800;", "&#xD800;"},     // a surrogate is no character
        {"&#X41;", "&#X41;"},         // only a lower-case x means hexadecimal
        {"&#1F;", "&#1F;"},           // not a decimal number
        {"&#x110000;", "&#x110000;"}, // beyond Unicode
        {"&#99999999999;", "&#99999999999;"},
        {"&#x;&#;&#65", "&#x;&#;&#65"},
        {"&amp;#65;", "&#65;"},
        {"&&#65;", "&A"},
    };
    for (const auto& [raw, decoded] : cases)
        EXPECT_EQ(CambridgeParser::decodeEntities(raw), decoded) << raw;
}

TEST(CambridgeParserTest, parsesPagesOfSeveralMegabytesOfNestedMarkup) {
    // 200 000 nested elements, thousands of unterminated openings and a few real senses:
    // a recursive matcher would run out of stack, a naive one would go quadratic.
    std::string page = R"(<span class="hw dhw">deep</span>)";
    // Reserves room once, so that building the page does not copy megabytes again and again.
    page.reserve(12 * 1024 * 1024);
    for (int i = 0; i < 200000; ++i)
        page += R"(<div class="nest">)";
    // These blocks sit beneath 200 000 open elements, so the parser has to find them and their
    // closing tags at that depth.
    for (int i = 0; i < 3; ++i)
        page += senseBlock("meaning " + std::to_string(i), example("said " + std::to_string(i)));
    for (int i = 0; i < 200000; ++i)
        page += "</div>";
    // None of these spans is ever closed, so they must yield no pronunciation, and the parser must
    // not search the rest of the page anew for each of them.
    for (int i = 0; i < 100000; ++i)
        page += R"(<span class="ipa dipa">ʃ<i>)";
    // Guards the test itself: the page is about 7.6 million bytes, and a smaller one would no
    // longer show how the parser copes with size.
    ASSERT_GT(page.size(), 5u * 1024 * 1024);

    auto entry = CambridgeParser::parse(page);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->phonetics.empty());
    ASSERT_EQ(entry->senses.size(), 3u);
    EXPECT_EQ(entry->senses[2].definition, "meaning 2");
    // Reading the last sense with its example shows that the blocks are still told apart at this
    // depth.
    EXPECT_EQ(entry->senses[2].examples, (std::vector<CambridgeExample>{{"said 2", ""}}));

    // Without sense blocks the whole page is searched; definitions that never close stop the
    // search at the first of them.
    std::string unclosed;
    for (int i = 0; i < 100000; ++i)
        unclosed += R"(<div class="def ddef_d db"><span class="trans dtrans">)";
    // Neither the definitions nor the translations inside them are closed, so no sense may come
    // out, and the call has to return without rescanning the text for each opening.
    EXPECT_TRUE(CambridgeParser::parseSenses(unclosed).empty());
}
