/*
 * Checks how a translation run behaves when it fails, is cancelled, is restarted or changes
 * engine, and what the cache contributes. The engines answer from background threads through a
 * script that tests can hold, gate by text, make fail or mark with a prefix. Results reach the
 * rows when the test drains the main thread, so until() waits for an outcome, and settle() lets
 * late answers arrive before a test claims they changed nothing.
 */
#include "tests/app/UI/Reader/ReaderTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ScriptedEngines.hpp"

#include <map>
#include <set>

namespace quillora::test {
namespace {

using Banner = ReaderViewModel::Banner;
using Resolution = ReaderViewModel::EngineResolution;
using K = RowState::Kind;

class ReaderRunsTest : public ReaderFixture {
protected:
    std::shared_ptr<EngineScript> script =
        std::make_shared<EngineScript>([this](const TranslationRequest& r) {
            // Waits before taking the mutex. Holding it here would keep the other workers from
            // answering, and the failure of "b" could not arrive while "a" waits.
            if (gated.contains(r.text)) gate->waitOpen(5s);
            std::lock_guard lock(mutex);
            if (auto it = failures.find(r.text); it != failures.end()) return it->second;
            return ScriptedReply::text(prefix + r.text);
        });
    std::shared_ptr<ScriptedEngine> cloud =
        std::make_shared<ScriptedEngine>(script, "cloud.fake", "云端测试");
    // Shares the script with the first engine, so failures, holds and call counts cover both. Its
    // different ID keeps its cached translations apart.
    std::shared_ptr<ScriptedEngine> other =
        std::make_shared<ScriptedEngine>(script, "cloud.other", "另一个引擎");
    std::mutex mutex;
    std::map<std::string, ScriptedReply> failures;
    // The script reads this under the mutex but tests assign it without one, so change it only
    // when no run is in progress.
    std::string prefix = "T:";
    // Texts whose answers wait for `gate`; set before the run starts.
    std::set<std::string> gated;
    std::shared_ptr<Gate> gate = Gate::make();

    void SetUp() override {
        // An ID not listed here gets the first engine. The blocked one resolves to on-device
        // translation together with a notice for the banner.
        resolve = [this](const std::string& id) {
            if (id == "cloud.other") return Resolution::withEngine(other);
            if (id == "local.fast") return Resolution::onDevice();
            if (id == "cloud.blocked")
                return Resolution::onDevice(
                    std::string("隐私模式已开启，云端引擎不可用——已用本地极速翻译"));
            return Resolution::withEngine(cloud);
        };
        settings.setReaderEngineID("cloud.fake");
    }
    void fail(const std::string& text, ScriptedReply reply) {
        std::lock_guard lock(mutex);
        failures[text] = std::move(reply);
    }
    void succeed(const std::string& text) {
        std::lock_guard lock(mutex);
        failures.erase(text);
    }
};

TEST_F(ReaderRunsTest, aFatalFailureShowsTheBannerAndLeavesTheRestRecoverable) {
    // "b" fails while the other two workers are still busy with "a" and "c".
    fail("b", ScriptedReply::failure(CloudEngineError::missingKey()));
    gated = {"a", "c"};
    auto& vm = make();
    vm.loadText("a\n\nb\n\nc\n\nd\n\ne\n\nf");
    // The gate stays shut until the failure has reached the banner. Opened earlier, it would free
    // the workers on "a" and "c" to take the later rows, and "f" might no longer be pending.
    ASSERT_TRUE(until([&] { return vm.banner().has_value(); }));
    gate->open();
    ASSERT_TRUE(until([&] { return idle(); }));
    ASSERT_TRUE(vm.banner());
    EXPECT_EQ(vm.banner()->message, "未填写（或不完整的）服务凭据");
    EXPECT_TRUE(vm.banner()->showsSettings);
    EXPECT_EQ(vm.rows()[1].state, RowState::failed("未填写（或不完整的）服务凭据", false));
    // Rows never handed out stay pending, and can be brought back.
    EXPECT_EQ(vm.rows()[5].state.kind, K::pending);
    EXPECT_TRUE(vm.hasRecoverableRows());

    // Retrying the failed row bypasses the cache for it and resumes the unfinished ones.
    succeed("b");
    // Plants an old translation under the key of "b". Had the retry read the cache, the row would
    // show this text and not "T:b".
    cache.store({"旧译文", "云端测试", false},
                {"b", "auto", "zh-Hans", "cloud.fake", context.version()});
    vm.retry(1);
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"T:a", "T:b", "T:c", "T:d", "T:e", "T:f"}));
    EXPECT_FALSE(vm.hasRecoverableRows());
    EXPECT_EQ(vm.banner(), std::nullopt);
}

TEST_F(ReaderRunsTest, aCancelledRunPublishesNothingLate) {
    script->hold();
    auto& vm = make();
    vm.loadText("one\n\ntwo\n\nthree\n\nfour");
    // Three workers take three of the four rows, so the fourth is never handed out before the
    // cancel.
    ASSERT_TRUE(script->waitForCalls(3, 5s));
    // Drains the updates already posted, so that they are part of the snapshot and are not counted
    // as late changes.
    until([&] { return vm.rows()[0].state.kind == K::translating; });
    const auto before = vm.rows();
    int rowChanges = 0;
    QObject::connect(&vm, &ReaderViewModel::rowChanged, [&] { ++rowChanges; });
    vm.cancelTranslation();
    EXPECT_FALSE(vm.isRunning());
    script->release();
    settle();
    // Every engine call saw the stop, and whatever they still answered was dropped.
    EXPECT_EQ(script->cancelledCalls(), 3);
    EXPECT_EQ(rowChanges, 0);
    EXPECT_EQ(vm.rows(), before);
    EXPECT_TRUE(vm.hasRecoverableRows());
    // Dropped answers are kept out of the cache as well.
    EXPECT_EQ(cache.count(), 0);

    // No row has failed here; this also picks up the rows a cancelled run left unfinished.
    vm.retryFailed();
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"T:one", "T:two", "T:three", "T:four"}));
}

TEST_F(ReaderRunsTest, retranslatingARowWaitsForTheRunAndKeepsTheEngineChoice) {
    script->hold();
    auto& vm = make();
    vm.loadText("first\n\nsecond");
    ASSERT_TRUE(script->waitForCalls(2, 5s));
    vm.retranslate(0, "cloud.other");
    EXPECT_TRUE(vm.isRunning());
    script->release();
    ASSERT_TRUE(until([&] { return idle(); }));
    // Both engines share the script, so the new prefix is what shows that row 0 was translated
    // again while row 1 was left alone.
    prefix = "O:";
    vm.retranslate(0, "cloud.other");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"O:first", "T:second"}));
    EXPECT_EQ(vm.engineID(), "cloud.fake");
    // Falling back on-device for an override leaves the choice alone too.
    vm.retranslate(1, "local.fast");
    EXPECT_EQ(vm.engineID(), "cloud.fake");
    EXPECT_TRUE(vm.usesOnDevice());
}

TEST_F(ReaderRunsTest, anEngineThatCannotServeFallsBackOnDeviceWithItsNotice) {
    settings.setReaderEngineID("cloud.blocked");
    auto& vm = make();
    vm.loadText("Hello there.");
    EXPECT_EQ(vm.banner(), (Banner{"隐私模式已开启，云端引擎不可用——已用本地极速翻译", false}));
    // The view model moves to the engine really in use, but the stored choice stays, unlike a
    // single-row override, which changes neither.
    EXPECT_EQ(vm.engineID(), "local.fast");
    EXPECT_EQ(settings.readerEngineID(), "cloud.blocked");
    EXPECT_EQ(vm.activeEngineLabel(), "本地 · 系统翻译");
    EXPECT_TRUE(vm.usesOnDevice());
}

TEST_F(ReaderRunsTest, codeIsNeverSentAndOtherEnginesRerunEverything) {
    auto& vm = make();
    // With nothing but code there is no row to translate, so no run starts.
    vm.loadText("```\nint x;\n```");
    EXPECT_EQ(vm.rows()[0].state.kind, K::skipped);
    EXPECT_FALSE(vm.isRunning());
    EXPECT_TRUE(script->texts().empty());

    vm.loadText("Same text.\n\nOther text.");
    ASSERT_TRUE(until([&] { return idle(); }));
    prefix = "O:";
    vm.selectEngine("cloud.other");
    EXPECT_TRUE(vm.isRunning());
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"O:Same text.", "O:Other text."}));
    // Back to the first engine: its translations come from the cache.
    vm.selectEngine("cloud.fake");
    ASSERT_TRUE(until([&] { return idle(); }));
    // The true marks a translation taken from the cache. The prefix is still "O:", so a fresh
    // answer could not have read "T:Same text.".
    EXPECT_EQ(vm.rows()[0].state, RowState::done(true));
    EXPECT_EQ(vm.rows()[0].translation, "T:Same text.");
}

TEST_F(ReaderRunsTest, streamedPiecesGrowTheRowAndRapidRestartsStayConsistent) {
    auto streaming = std::make_shared<ScriptedStreamingEngine>(
        std::make_shared<EngineScript>([](const TranslationRequest& r) {
            return ScriptedReply::pieces({"[", r.text, "]"});
        }));
    resolve = [&](const std::string&) { return Resolution::withEngine(streaming); };
    auto& vm = make();
    std::vector<std::string> seen;
    QObject::connect(&vm, &ReaderViewModel::rowChanged,
                     [&](int index) { seen.push_back(vm.rows()[index].translation); });
    vm.loadText("piece");
    ASSERT_TRUE(until([&] { return idle(); }));
    // Each piece as it came, then the finished row (same text, now done).
    EXPECT_EQ(seen, (std::vector<std::string>{"", "[", "[piece", "[piece]", "[piece]"}));
    EXPECT_EQ(vm.rows()[0].state, RowState::done(false));

    // Restarted again and again mid-run: only the last run's results stand.
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Paragraph " + std::to_string(i) + ".\n\n";
    vm.loadText(text);
    for (int round = 0; round < 200; ++round) {
        // Draining in only one round of three lets posted pieces of replaced runs pile up and
        // arrive after a newer run has begun.
        if (round % 3 == 0) mainThread->runPending();
        vm.retranslateAll();
    }
    ASSERT_TRUE(until([&] { return idle(); }));
    // Lets leftovers of the replaced runs arrive first. A stray piece from one of them would spoil
    // a row, for example as "[[Paragraph 0.]".
    settle();
    for (const auto& row : vm.rows())
        EXPECT_EQ(row.translation, "[" + row.segment.text + "]");
}

} // namespace
} // namespace quillora::test
