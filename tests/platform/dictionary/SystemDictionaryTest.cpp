/*
 * Breaks dictionary entries into lines, cuts them to length and finds the word they refer to,
 * first with static functions on plain strings, then through an object that reads its entries from
 * a port. The last test puts an in-memory map behind that port, so its results do not depend on
 * dictionaries installed on the machine.
 */
#include "core/Dictionaries/SystemDictionary.hpp"

#include "core/Base/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace quillora;

namespace {

// Answers from an exact, case-sensitive key. A missing term gives nullopt while a stored empty
// text comes back as an empty string, so both kinds of "nothing" can be fed to the code under
// test.
struct FakePort final : SystemDictionaryPort {
    std::map<std::string, std::string> texts;
    std::optional<std::string> textDefinition(std::string_view term) const override {
        // The map compares std::string keys only, so the view has to be copied into a string for
        // the lookup.
        auto it = texts.find(std::string(term));
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    bool hasDictionaries() const override { return true; }
};

// Every line ends in a break, the last one too: lines(2) is "line1\nline2\n".
std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line" + std::to_string(i) + "\n";
    return text;
}

} // namespace

TEST(SystemDictionaryFormatting, breaksTheParagraphAtMarkersNumbersAndTheHeader) {
    // A break replaces the space before ▸ or a plain number, but a circled number keeps that space
    // at the end of the line above: "head ①first" becomes "head \n①first".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"word | wɜːd | noun ▸ first sense ▸ second sense",
         "word | wɜːd |\nnoun\n▸ first sense\n▸ second sense"},
        // A marker at the start or after a line break leaves no empty line.
        {"▸ one\n▸ two", "▸ one\n▸ two"},
        {"head ①first ②second ⑩tenth", "head \n①first \n②second \n⑩tenth"},
        {"run 1 move fast 2 go 3 flow", "run\n1 move fast\n2 go\n3 flow"},
        // Three digits, a number before a second space or at the end stay where they are.
        {"page 123 here", "page 123 here"},
        {"a 3  b", "a 3  b"},
        {"ends with 4 ", "ends with 4 "},
        // Only the second of three separators ends the header.
        {"a | b | c | d", "a | b |\nc | d"},
        {"a | b", "a | b"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(SystemDictionary::formatted(input), expected) << input;
}

TEST(SystemDictionaryFormatting, keepsTwelveLinesAndSixHundredCharacters) {
    // Twelve lines are within the limit, so no ellipsis appears, but the final break is trimmed.
    EXPECT_EQ(SystemDictionary::formatted(lines(12)), lines(12).substr(0, lines(12).size() - 1));
    const std::string thirteen = SystemDictionary::formatted(lines(13));
    // Here the break after line12 stays, which puts the ellipsis on a line of its own.
    EXPECT_EQ(thirteen, lines(12) + "…");

    const std::string exactly600(600, 'x');
    EXPECT_EQ(SystemDictionary::formatted(exactly600), exactly600);
    EXPECT_EQ(SystemDictionary::formatted(std::string(601, 'x')), exactly600 + "…");
    // Characters, not bytes: 601 Chinese characters are cut to 600 of them.
    std::string chinese;
    for (int i = 0; i < 601; ++i)
        chinese += "词";
    const std::string cut = SystemDictionary::formatted(chinese);
    // 600 characters and the ellipsis make 601.
    EXPECT_EQ(unicode::graphemeCount(cut), 601u);
    EXPECT_TRUE(cut.ends_with("词…"));
}

TEST(SystemDictionaryReferences, findsTheWordAfterAnEqualsSignInShortEntries) {
    // "= colour" has 8 characters, so the padding is 191 dots and the whole entry 199. One more
    // dot makes 200, and the reference is no longer looked for.
    const std::string padding199 = std::string(199 - std::string("= colour").size(), '.');
    // The word found keeps its case and hyphens and stops at 31 letters. A single letter, digits,
    // or the term itself in another case give no reference.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"color  n. = colour", "color", "colour"},
        {"grey =   GRAY", "grey", "GRAY"},
        {"e-mail = electronic-mail", "email", "electronic-mail"},
        {"x =" + std::string(40, 'a'), "x", std::string(31, 'a')},
        {"x = a", "x", std::nullopt},
        {"Colour = colour", "COLOUR", std::nullopt},
        {"no reference here", "x", std::nullopt},
        {"= 123", "x", std::nullopt},
        {padding199 + "= colour", "color", "colour"},
        {padding199 + "." + "= colour", "color", std::nullopt},
    };
    for (const auto& [definition, term, expected] : cases)
        EXPECT_EQ(SystemDictionary::referenceIn(definition, term), expected) << definition;
}

TEST(SystemDictionaryReferences, theThreeQuestionsGoThroughThePort) {
    auto port = std::make_shared<FakePort>();
    // "empty" is stored without text and "unknown" is not stored at all; callers must see nullopt
    // for both.
    port->texts = {{"color", "color | ˈkʌl.ər | = colour"}, {"empty", ""}};
    SystemDictionary system(port);
    EXPECT_EQ(system.definition("color"), "color | ˈkʌl.ər | = colour");
    EXPECT_EQ(system.formattedDefinition("color"), "color | ˈkʌl.ər |\n= colour");
    EXPECT_EQ(system.crossReference("color"), "colour");
    for (const char* term : {"empty", "unknown"}) {
        EXPECT_EQ(system.definition(term), std::nullopt) << term;
        EXPECT_EQ(system.formattedDefinition(term), std::nullopt) << term;
        EXPECT_EQ(system.crossReference(term), std::nullopt) << term;
    }
    // A null port is allowed and acts like a system without dictionaries.
    EXPECT_FALSE(SystemDictionary(nullptr).hasDictionaries());
    EXPECT_EQ(SystemDictionary(nullptr).definition("color"), std::nullopt);
}
