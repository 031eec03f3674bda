/*
 * Pins the texts and raw values of the three translation modes, then drives the mode switch over a
 * settings store in a temporary directory. The current mode is derived rather than stored: the
 * privacy setting is looked at first, then the default engine. Applying a mode therefore writes
 * those settings and the process-wide privacy guard together, and the tests check that they move
 * in step. Pro also needs an enabled cloud engine; without one, a callback runs and the state
 * stays as it was.
 */
#include "core/Models/TranslationModeSwitch.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(TranslationMode, casesAndTexts) {
    const std::vector<
        std::tuple<TranslationMode, const char*, const char*, const char*, const char*>>
        expected = {
            {TranslationMode::fast, "fast", "极速", "极速 \u00B7 本地秒回", "bolt.fill"},
            {TranslationMode::privacy, "privacy", "隐私", "隐私 \u00B7 彻底不联网",
             "lock.shield.fill"},
            {TranslationMode::pro, "pro", "专业", "专业 \u00B7 云端引擎", "wand.and.stars"},
        };
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(allTranslationModes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [mode, raw, text, title, symbol] = expected[i];
        EXPECT_EQ(allTranslationModes[i], mode);
        EXPECT_EQ(toRaw(mode), raw);
        EXPECT_EQ(label(mode), text);
        EXPECT_EQ(menuTitle(mode), title);
        EXPECT_EQ(symbolName(mode), symbol);
        EXPECT_EQ(translationModeFromRaw(raw), mode);
    }
    // Raw values match by exact case, so "Pro" is as unknown as "llm" and gives no mode.
    EXPECT_EQ(translationModeFromRaw("Pro"), std::nullopt);
    EXPECT_EQ(translationModeFromRaw("llm"), std::nullopt);
}

namespace {

// The real settings file and the process-wide privacy switch, restored after each test.
class TranslationModeSwitchTest : public ::testing::Test {
protected:
    // The guard outlives the fixture, so its value is kept here and put back in TearDown;
    // otherwise one test's privacy mode would leak into the next.
    void SetUp() override { savedPrivacy = PrivacyGuard::shared().isPrivacyMode(); }
    void TearDown() override { PrivacyGuard::shared().setPrivacyMode(savedPrivacy); }

    void enable(std::vector<std::string> ids) { defaults.set(ids, "engines.enabled"); }

    bool savedPrivacy = false;
    // Members are built in the order declared and destroyed in reverse. The directory must come
    // before the store whose file lies in it, and the store before the settings and engines
    // constructed from it.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults, SystemLocale{"US", {"en-US"}}};
    EngineConfigStore engines{defaults, std::make_shared<InMemorySecretStore>()};
    int settingsWindowOpened = 0;
    // Stands in for opening the settings window by counting the calls. Declared last because its
    // constructor takes the settings and engines, and its callback uses the counter.
    TranslationModeSwitch modes{settings, engines, [this] { ++settingsWindowOpened; }};
};

} // namespace

TEST_F(TranslationModeSwitchTest, currentModeIsReadFromPrivacyThenTheDefaultEngine) {
    struct Case {
        bool privacy;
        std::string engine;
        TranslationMode expected;
    };
    // Privacy wins whatever the engine is. With privacy off, the engine must be a known cloud ID
    // in exact case to mean pro: "cloud.unknown" and "CLOUD.DEEPL" both fall back to fast, so the
    // "cloud." prefix alone is not enough.
    const std::vector<Case> cases = {
        {true, "cloud.deepl", TranslationMode::privacy},
        {true, "local.fast", TranslationMode::privacy},
        {false, "cloud.deepl", TranslationMode::pro},
        {false, "cloud.youdao", TranslationMode::pro},
        {false, "local.fast", TranslationMode::fast},
        {false, "local.llm", TranslationMode::fast},
        {false, "dict.cambridge", TranslationMode::fast},
        {false, "cloud.unknown", TranslationMode::fast},
        {false, "CLOUD.DEEPL", TranslationMode::fast},
    };
    for (const Case& c : cases) {
        settings.setPrivacyMode(c.privacy);
        settings.setDefaultEngineID(c.engine);
        EXPECT_EQ(modes.currentTranslationMode(), c.expected) << c.privacy << " " << c.engine;
    }
    // The loop has left its last values in the store; after the reset the defaults must read as
    // fast.
    settings.reset();
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::fast) << "a fresh store";
}

TEST_F(TranslationModeSwitchTest, fastAndPrivacySetBothSettingsAndTheSwitchAtOnce) {
    test::ScopedLogCapture log;
    // Starts from a different local engine, so that the change to "local.fast" can be seen.
    settings.setDefaultEngineID("local.llm");
    modes.applyTranslationMode(TranslationMode::privacy);
    EXPECT_TRUE(settings.privacyMode());
    EXPECT_EQ(settings.defaultEngineID(), "local.fast") << "replaces the local model too";
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::privacy);

    // Privacy left "local.fast" as the default engine, so clearing the setting and the guard is
    // enough for the mode to read as fast.
    modes.applyTranslationMode(TranslationMode::fast);
    EXPECT_FALSE(settings.privacyMode());
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode())
        << "requests are allowed again without a restart";
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::fast);
    EXPECT_EQ(settingsWindowOpened, 0);

    // Two modes were applied, so two records are expected, in the order of the calls and named by
    // the raw value of the mode.
    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "app");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, "切换翻译模式：privacy");
    EXPECT_EQ(records[1].message, "切换翻译模式：fast");
}

TEST_F(TranslationModeSwitchTest, proTakesTheFirstEnabledServiceInCatalogueOrder) {
    test::ScopedLogCapture log;
    // Turns on both the stored setting and the guard, so that pro has to clear the two of them.
    settings.setPrivacyMode(true);
    PrivacyGuard::shared().setPrivacyMode(true);
    // DeepL is listed first, yet Youdao is chosen: the order of the stored list does not count.
    // The ID that the catalogue lacks is ignored.
    enable({"cloud.deepl", "cloud.youdao", "cloud.nothere"});
    EXPECT_EQ(modes.firstEnabledCloudEngineID(), "cloud.youdao");

    modes.applyTranslationMode(TranslationMode::pro);
    EXPECT_EQ(settings.defaultEngineID(), "cloud.youdao");
    EXPECT_FALSE(settings.privacyMode());
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::pro);
    EXPECT_EQ(settingsWindowOpened, 0);
    ASSERT_EQ(log.sink().records().size(), 1u);
    EXPECT_EQ(log.sink().records()[0].message, "切换翻译模式：pro");
}

TEST_F(TranslationModeSwitchTest, proWithoutAnEnabledServiceOpensSettingsAndChangesNothing) {
    test::ScopedLogCapture log;
    settings.setPrivacyMode(true);
    settings.setDefaultEngineID("local.llm");
    PrivacyGuard::shared().setPrivacyMode(false); // deliberately out of step: it must stay so
    // An empty list and a list holding just an unknown cloud ID and a local engine both count as
    // having no enabled cloud engine.
    for (std::vector<std::string> enabled :
         {std::vector<std::string>{}, {"cloud.nothere", "local.llm"}}) {
        enable(enabled);
        EXPECT_EQ(modes.firstEnabledCloudEngineID(), std::nullopt);
        modes.applyTranslationMode(TranslationMode::pro);
    }
    // A missing key is the third case. With the two rounds of the loop it makes the three window
    // openings expected below.
    defaults.removeObject("engines.enabled");
    modes.applyTranslationMode(TranslationMode::pro);

    EXPECT_EQ(settingsWindowOpened, 3);
    EXPECT_TRUE(settings.privacyMode());
    EXPECT_EQ(settings.defaultEngineID(), "local.llm");
    // The setting is on and the guard is off, so a switch that copied one to the other before
    // giving up would show here.
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_TRUE(log.sink().records().empty()) << log.sink().allText();
}

TEST_F(TranslationModeSwitchTest, aCredentialIsNotNeededToCountAsEnabled) {
    enable({"cloud.openai"});
    // Confirms the precondition: the in-memory secret store holds nothing for this engine, so the
    // result below rests on the enabled list alone.
    EXPECT_EQ(engines.secrets()->secret("cloud.openai"), std::nullopt);
    EXPECT_EQ(modes.firstEnabledCloudEngineID(), "cloud.openai");
}

TEST_F(TranslationModeSwitchTest, privacyToggleFlipsTheSettingAndTheGuardAndKeepsTheEngine) {
    settings.setDefaultEngineID("cloud.deepl");
    settings.setPrivacyMode(false);
    PrivacyGuard::shared().setPrivacyMode(false);
    // Unlike applying the privacy mode, which replaces the engine with "local.fast", the toggle
    // leaves the engine alone. That is why the second toggle leads back to pro and not to fast.
    modes.togglePrivacyMode();
    EXPECT_TRUE(settings.privacyMode());
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::privacy);
    modes.togglePrivacyMode();
    EXPECT_FALSE(settings.privacyMode());
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_EQ(settings.defaultEngineID(), "cloud.deepl");
    EXPECT_EQ(modes.currentTranslationMode(), TranslationMode::pro);
}
