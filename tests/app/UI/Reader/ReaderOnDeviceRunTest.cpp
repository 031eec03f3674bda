#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "tests/app/UI/Reader/ReaderTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"

namespace quillora::test {
namespace {

using Banner = ReaderViewModel::Banner;
using K = RowState::Kind;

const std::string segmentFailed =
    "本地系统翻译暂不可用（可能需按提示安装系统语言包），可重试或切换引擎";
const std::string notStarted = "本地系统翻译未启动（可能需按提示安装系统语言包），可重试或切换引擎";

class ReaderOnDeviceTest : public ReaderFixture {
protected:
    void SetUp() override {
        settings.setSourceLanguage("en");
        settings.setReaderTargetLanguage("es");
    }
    int successfulOnDeviceRecords() {
        int count = 0;
        for (const auto& event : metrics.recentEvents())
            count += event.engineID == "local.fast" && event.success;
        return count;
    }
    // Waits until `count` threads sleep on the test clock (the watchdog, time limits).
    void waitForSleepers(int count) {
        ASSERT_TRUE(until([&] { return clock.sleepers() >= count; }));
    }
};

TEST_F(ReaderOnDeviceTest, rowsAreTranslatedOneByOneAndServedFromTheCacheNextTime) {
    auto& vm = make();
    vm.loadText("One.\n\n> \n\nTwo.");
    EXPECT_TRUE(vm.usesOnDevice());
    EXPECT_EQ(vm.activeEngineLabel(), "本地 · 系统翻译");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"译:One.", "译:Two."}));
    EXPECT_EQ(translator->translated(), (std::vector<std::string>{"One.", "Two."}));
    EXPECT_EQ(vm.rows()[0].state, RowState::done(false));

    vm.retranslateAll(); // bypasses the cache: translated again
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translator->translated().size(), 4u);
    vm.loadText("One.\n\nTwo.");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.rows()[0].state, RowState::done(true));
    EXPECT_EQ(translator->translated().size(), 4u);
}

TEST_F(ReaderOnDeviceTest, reopeningALongCachedDocumentStartsNoThreadPerRowAndSavesRarely) {
    // A document read before: every paragraph's translation is in the cache.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        const std::string paragraph = "Paragraph " + std::to_string(i) + ".";
        text += paragraph + "\n\n";
        cache.store({"译:" + paragraph, "本地 · 系统翻译", true},
                    TranslationCache::Key(paragraph, "en", "es", "local.fast", context.version()));
    }
    auto& vm = make();
    const long threadsBefore = BackgroundThreads::started();
    const int savesBefore = defaults.savesCount();
    vm.loadText(text);
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_TRUE(translator->translated().empty()) << "every row came from the cache";
    ASSERT_EQ(vm.rows().size(), 2000u);
    for (const auto& row : vm.rows())
        ASSERT_EQ(row.state, RowState::done(true));
    // The run's own helpers (its watchdog, the language check) and no thread per row.
    EXPECT_LT(BackgroundThreads::started() - threadsBefore, 10);
    ASSERT_TRUE(defaults.flush());
    EXPECT_LE(defaults.savesCount() - savesBefore, 5) << "not a save per row";
    EXPECT_EQ(metrics.weekSummary().cacheHits, 2000);
    UserDefaults reread(dir.path() / "defaults.json");
    EXPECT_EQ(TranslationMetrics(reread, clock).weekSummary().cacheHits, 2000)
        << "the counts reached the disk";
}

TEST_F(ReaderOnDeviceTest, aSegmentThatTakesTooLongFailsAloneAndTheRunGoesOn) {
    translator->holdTranslations();
    auto& vm = make();
    vm.loadText("Slow one.\n\nNext one.");
    ASSERT_TRUE(until([&] { return translator->translated().size() >= 1; }));
    // The watchdog and the 12-second limit of the first segment.
    waitForSleepers(2);
    clock.advance(std::chrono::seconds(12));
    ASSERT_TRUE(until([&] { return vm.rows()[0].isFailed(); }));
    EXPECT_EQ(vm.rows()[0].state, RowState::failed(segmentFailed, true));
    EXPECT_EQ(vm.banner(), std::nullopt);
    ASSERT_TRUE(until([&] { return translator->translated().size() >= 2; }));
    translator->release();
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.rows()[1].translation, "译:Next one.");
}

TEST_F(ReaderOnDeviceTest, preparingLanguageDataIsBoundedAndTheWatchdogStandsDownMeanwhile) {
    translator->available = SystemLanguageAvailability::supported("apertium-en-es");
    translator->holdPreparation();
    auto& vm = make();
    vm.loadText("First.\n\nSecond.");
    ASSERT_TRUE(until([&] { return translator->preparations() == 1; }));
    // The watchdog and the 20-second limit of the preparation.
    waitForSleepers(2);
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(until([&] { return clock.sleepers() == 1; }));
    drain();
    // The run has begun, so the watchdog leaves its waiting rows alone.
    EXPECT_EQ(kinds(), (std::vector<K>{K::pending, K::pending}));
    EXPECT_TRUE(vm.isRunning());
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(until([&] { return idle(); }));
    const std::string message = "所需语言包尚未安装完成——请安装后重试，或切换引擎";
    EXPECT_EQ(vm.rows()[0].state, RowState::failed(message, true));
    EXPECT_EQ(vm.rows()[1].state, RowState::failed(message, true));
    EXPECT_EQ(vm.banner(), (Banner{message, false}));
    EXPECT_EQ(prompter.missingPairs().size(), 1u);
    translator->release();
}

TEST_F(ReaderOnDeviceTest, missingAndUnsupportedLanguageDataFailTheRunWithTheirMessages) {
    translator->available = SystemLanguageAvailability::supported("apertium-en-es");
    translator->prepareError =
        std::make_exception_ptr(SystemTranslationError::packNotInstalled("apertium-en-es"));
    auto& vm = make();
    vm.loadText("Hello.");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.banner()->message,
              SystemTranslationError::packNotInstalledMessage("apertium-en-es"));

    // Asked again automatically (another engine choice that also runs on the device): no
    // second install hint, the message names the package.
    vm.selectEngine("local.fast.again");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translator->preparations(), 1);
    EXPECT_EQ(vm.banner()->message,
              "该方向需一次性安装系统语言包 apertium-en-es（在终端运行 sudo apt install "
              "apertium-en-es）——装好后点重试，也可在「模型市场」查看或切换引擎");
    // A user's retry shows the hint again, and an installed pack is forgotten as missing.
    translator->prepareError = nullptr;
    vm.retry(0);
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.rows()[0].translation, "译:Hello.");
    EXPECT_TRUE(prompter.missingPairs().empty());

    translator->available = SystemLanguageAvailability::unsupported();
    vm.retranslateAll();
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.rows()[0].state,
              RowState::failed(
                  "本地系统翻译不支持该语言方向——请换目标语言，或切换到大模型 / 云端引擎", true));
}

TEST_F(ReaderOnDeviceTest, theWatchdogFailsARunThatNeverStarted) {
    auto& vm = make();
    vm.setSessionProvider([](auto) {}); // the translator never arrives
    vm.loadText("A.\n\nB.");
    waitForSleepers(1);
    clock.advance(std::chrono::seconds(14));
    drain();
    EXPECT_TRUE(vm.isRunning());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(kinds(), (std::vector<K>{K::failed, K::failed}));
    EXPECT_EQ(vm.rows()[0].state, RowState::failed(notStarted, true));
    EXPECT_EQ(vm.banner(), (Banner{notStarted, false}));
    EXPECT_TRUE(vm.pendingOnDeviceIDs().empty());
}

TEST_F(ReaderOnDeviceTest, aCancelledRunDropsItsLateAnswerAndStopsTheCall) {
    translator->holdTranslations();
    auto& vm = make();
    vm.loadText("Held.");
    ASSERT_TRUE(until([&] { return translator->translated().size() >= 1; }));
    ASSERT_TRUE(until([&] { return vm.rows()[0].state.kind == K::translating; }));
    vm.cancelTranslation();
    settle(); // the call saw the stop and ended without waiting for the release
    EXPECT_EQ(vm.rows()[0].state.kind, K::translating);
    EXPECT_EQ(vm.rows()[0].translation, "");
    EXPECT_EQ(cache.count(), 0);
    translator->release();
}

TEST_F(ReaderOnDeviceTest, aChineseDocumentIsServedWholeByTheScriptConversion) {
    ScopedConverter converter(std::make_shared<FakeTraditionalConverter>());
    settings.setSourceLanguage("auto");
    settings.setReaderTargetLanguage("zh-Hant");
    auto& vm = make();
    vm.loadText("这是汉语。\n\n你好。\n\nAn English line.");
    ASSERT_TRUE(until([&] { return idle(); }));
    // A row without Han characters keeps its text: nothing in the run reached the translator,
    // so the label (and an export's footnote) names the one engine that made every row.
    EXPECT_EQ(translations(),
              (std::vector<std::string>{"這是漢語。", "你好。", "An English line."}));
    EXPECT_EQ(kinds(), (std::vector<K>{K::done, K::done, K::done}));
    EXPECT_EQ(vm.activeEngineLabel(), "本地 · 简繁转换");
    EXPECT_TRUE(translator->translated().empty());
    EXPECT_NE(
        vm.exportMarkdown(BilingualMarkdown::Style::bilingual).find("（引擎：本地 · 简繁转换）"),
        std::string::npos);
    // Every conversion is kept, an unchanged one too; the untouched English line is not, or
    // the translator would never be asked for it again.
    const auto key = [&](const std::string& text) {
        return TranslationCache::Key(text, "auto", "zh-Hant", "local.fast", context.version());
    };
    EXPECT_EQ(cache.entry(key("这是汉语。"))->text, "這是漢語。");
    EXPECT_EQ(cache.entry(key("这是汉语。"))->engineLabel, "本地 · 简繁转换");
    EXPECT_EQ(cache.entry(key("你好。"))->text, "你好。");
    EXPECT_FALSE(cache.entry(key("An English line.")));
    // Recorded off the interface thread.
    EXPECT_TRUE(until([&] { return successfulOnDeviceRecords() == 3; }))
        << successfulOnDeviceRecords();

    vm.loadText("这是汉语。");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(vm.rows()[0].state, RowState::done(true));
}

TEST_F(ReaderOnDeviceTest, aRunThatFailsAsAWholeCountsAFailureForEveryRow) {
    translator->available = SystemLanguageAvailability::unsupported();
    auto& vm = make();
    vm.loadText("One.\n\nTwo.\n\nThree.");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(kinds(), (std::vector<K>{K::failed, K::failed, K::failed}));
    EXPECT_TRUE(until([&] { return metrics.recentEvents().size() == 3; }))
        << metrics.recentEvents().size();
    std::vector<std::int64_t> lengths;
    for (const auto& event : metrics.recentEvents()) {
        EXPECT_EQ(event.engineID, "local.fast");
        EXPECT_FALSE(event.success);
        lengths.push_back(event.textLength);
    }
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{4, 4, 6}));
}

} // namespace
} // namespace quillora::test
