/*
 * Tests how the prompter keeps its list of directions whose language pack is missing, and how
 * often it lets a prompt through. The list lives under one key of the user defaults, as strings
 * such as "en→ja", and a write counter watches that key. Tests either seed the key before building
 * a prompter or let the prompter fill it, then compare its list with the stored strings and the
 * count. The list survives a restart, whereas a prompt leaves that key untouched.
 */
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using Pair = SystemLanguagePackPrompter::MissingPair;

namespace {

// The order of the members matters: each is built from the ones above it and destroyed before
// them. The observer goes first, while the counter it increments and the defaults it watches still
// exist, and the directory goes last.
class SystemLanguagePackPrompterTest : public ::testing::Test {
protected:
    test::TempDir dir{"prompter"};
    std::filesystem::path file = dir / "defaults.json";
    UserDefaults defaults{file};
    int writes = 0;
    // Counts each write to the key, whoever makes it, so a test that seeds the key itself has to
    // reset the counter before it measures the prompter.
    UserDefaults::Observation counting = defaults.observe(SystemLanguagePackPrompter::defaultsKey,
                                                          [this](const std::string&) { ++writes; });

    std::optional<std::vector<std::string>> stored() const {
        return defaults.stringArray(SystemLanguagePackPrompter::defaultsKey);
    }
};

} // namespace

TEST_F(SystemLanguagePackPrompterTest, loadsOnlyTheStoredStringsThatReadAsPairsAndWritesNothing) {
    // Only "en→ja" has text on both sides of a single arrow: "→ja" lacks a source, "en→" lacks a
    // target and "a→b→c" has one arrow too many.
    defaults.set(DefaultsValue(std::vector<std::string>{"en→ja", "bad", "→ja", "en→", "a→b→c"}),
                 SystemLanguagePackPrompter::defaultsKey);
    writes = 0;
    SystemLanguagePackPrompter prompter(defaults);
    EXPECT_EQ(prompter.missingPairs(), (std::vector<Pair>{{"en", "ja"}}));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored()->size(), 5u) << "loading must not clean the stored list";

    defaults.set(DefaultsValue(42), SystemLanguagePackPrompter::defaultsKey);
    EXPECT_TRUE(SystemLanguagePackPrompter(defaults).missingPairs().empty());
    // One entry that is not a string spoils the whole array: the valid "en→ja" next to the 1 is
    // not picked out.
    defaults.set(DefaultsValue(DefaultsValue::Array{DefaultsValue("en→ja"), DefaultsValue(1)}),
                 SystemLanguagePackPrompter::defaultsKey);
    EXPECT_TRUE(SystemLanguagePackPrompter(defaults).missingPairs().empty());
}

TEST_F(SystemLanguagePackPrompterTest, missingPairsPersistInOrderAndSurviveARestart) {
    {
        SystemLanguagePackPrompter prompter(defaults);
        prompter.notePackMissing("en", "ja");
        prompter.notePackMissing("zh-Hans", "fr");
        prompter.notePackMissing("en", "ja");
        EXPECT_EQ(writes, 2) << "noting a listed pair again must not write";
        EXPECT_EQ(stored(), (std::vector<std::string>{"en→ja", "zh-Hans→fr"}));
        EXPECT_EQ(prompter.missingPairs()[1].id(), "zh-Hans→fr");
    }
    // The second UserDefaults starts from the file and shares no memory with the first, so the
    // list must be on disk before it opens.
    ASSERT_TRUE(defaults.flush()); // as at a quit
    UserDefaults reopened(file);
    SystemLanguagePackPrompter prompter(reopened);
    EXPECT_EQ(prompter.missingPairs(), (std::vector<Pair>{{"en", "ja"}, {"zh-Hans", "fr"}}));
}

TEST_F(SystemLanguagePackPrompterTest, noteInstalledRemovesEveryEqualPairAndWritesOnlyOnAChange) {
    // The duplicate has to be seeded through the defaults, because notePackMissing does not list a
    // pair twice.
    defaults.set(DefaultsValue(std::vector<std::string>{"en→ja", "fr→es", "en→ja"}),
                 SystemLanguagePackPrompter::defaultsKey);
    SystemLanguagePackPrompter prompter(defaults);
    writes = 0;
    prompter.notePackInstalled("ja", "en"); // not listed: the direction matters
    EXPECT_EQ(writes, 0);
    // Both copies of "en→ja" go in a single write, which takes the list from three entries to one.
    prompter.notePackInstalled("en", "ja");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(prompter.missingPairs(), (std::vector<Pair>{{"fr", "es"}}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"fr→es"}));
}

TEST_F(SystemLanguagePackPrompterTest, automaticPromptsComeOncePerDirectionAndUserRetriesAlways) {
    SystemLanguagePackPrompter prompter(defaults);
    // The last argument tells a user's retry (true) from an automatic prompt (false); only
    // automatic ones are held back by an earlier prompt for the same direction.
    EXPECT_TRUE(prompter.requestPrompt("en", "ja", false));
    EXPECT_FALSE(prompter.requestPrompt("en", "ja", false));
    EXPECT_TRUE(prompter.requestPrompt("en", "ja", true));
    EXPECT_TRUE(prompter.requestPrompt("en", "ja", true));
    EXPECT_TRUE(prompter.requestPrompt("ja", "en", false)) << "the other direction is another key";

    EXPECT_TRUE(prompter.requestPrompt("fr", "es", true));
    EXPECT_FALSE(prompter.requestPrompt("fr", "es", false))
        << "a user's prompt counts as the one prompt";
    EXPECT_EQ(writes, 0) << "prompts are never stored";
}

TEST_F(SystemLanguagePackPrompterTest, observersHearEveryChangeOfTheList) {
    SystemLanguagePackPrompter prompter(defaults);
    std::vector<std::size_t> seen;
    // The observer reads the list from inside the callback, so the prompter must have made its
    // change before it tells anyone. The sizes 1, 2, 1 come from four calls: the repeated "en→ja"
    // changes nothing and is not announced.
    auto observation =
        prompter.observeMissingPairs([&] { seen.push_back(prompter.missingPairs().size()); });
    prompter.notePackMissing("en", "ja");
    prompter.notePackMissing("en", "ja");
    prompter.notePackMissing("fr", "es");
    prompter.notePackInstalled("en", "ja");
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 1}));
}
