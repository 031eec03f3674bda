// Another program holding the history's write lock (a second copy of the program, a database
// tool): from before the start, and taken while the program runs. The whole program over its
// real history file, translating with the on-device translator (real Apertium) as a desktop
// automation call does.
#include "app/App/AutomationTranslator.hpp"
#include "app/UI/History/HistoryView.hpp"
#include "app/UI/History/HistoryViewModel.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/HeldWriteLock.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <QAbstractItemModel>
#include <QListView>

#include <algorithm>

using namespace quillora;
using namespace std::chrono_literals;
using app::AutomationTranslator;
using test::pumpUntil;

namespace {

class HistoryLockTest : public test::ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        if (IsSkipped()) return;
        // A text translated by an earlier test (or repeat) must reach the translator again.
        TranslationCache::shared().removeAll();
    }
    void TearDown() override {
        ContainerTest::TearDown();
        EXPECT_TRUE(BackgroundThreads::waitForAll(60s));
    }

    // The history as the program left it in an earlier run: `rows` translations.
    static std::string makeHistory(int rows) {
        const auto folder = Paths::applicationSupportDir();
        std::filesystem::create_directories(folder);
        const std::string path = (folder / HistoryStore::fileName).string();
        std::vector<HistoryRecord> records;
        for (int i = 0; i < rows; ++i) {
            HistoryRecord record;
            record.sourceText = "earlier " + std::to_string(i);
            record.targetText = "antes " + std::to_string(i);
            record.sourceLanguage = "en";
            record.targetLanguage = "es";
            record.engineLabel = "本地 · 系统翻译";
            record.isLocal = true;
            record.createdAt = std::chrono::system_clock::now() - std::chrono::hours(rows - i);
            records.push_back(record);
        }
        HistoryStore(path).insert(records);
        return path;
    }

    // The program's start, as the tray utility's.
    void start() {
        app::AppContainer::Dependencies d;
        d.defaults = &defaults;
        d.secrets = std::make_shared<InMemorySecretStore>();
        d.systemTranslator = std::make_shared<platform::ApertiumTranslator>();
        container = std::make_unique<app::AppContainer>(d);
        app::AppContainer::setShared(container.get());
        AppSettings& settings = container->settings();
        settings.setPrivacyMode(false);
        settings.setSourceLanguage("en");
        settings.setTargetLanguage("es");
        settings.setDefaultEngineID("local.fast");
        container->bootstrap();
    }

    // Translates `text` and answers whether it was translated.
    bool translate(const std::string& text) {
        bool answered = false;
        bool translated = false;
        AutomationTranslator::translate(
            *container, text, std::string("es"), std::string("local.fast"),
            [&](std::optional<AutomationTranslator::Output> output, std::exception_ptr) {
                answered = true;
                translated = output.has_value();
            });
        EXPECT_TRUE(pumpUntil([&] { return answered; }, 20s)) << "no answer for " << text;
        return translated;
    }

    // The history's sources, newest last.
    std::vector<std::string> history() {
        std::vector<HistoryRecord> all = container->historyStore()->recent(-1);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<std::string> sources;
        for (const auto& r : all)
            sources.push_back(r.sourceText);
        return sources;
    }
    bool inHistory(const std::string& source) {
        const auto sources = history();
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    }
};

} // namespace

// Another program's write lock on the history from just before the start held the interface for
// the busy time-out and then left the run without a history (本地存储初始化失败：历史记录 database
// is locked): every translation went unrecorded, and the History window said 还没有翻译记录 over
// 200 rows. A lock taken during the run held the interface at each translation and lost its row.
// The start does not wait, the interface answers throughout the run; the translation made while the
// lock is held goes in once it is let go within the wait, and every later one goes in.
TEST_F(HistoryLockTest, anotherProgramsWriteLockHoldsNeitherTheInterfaceNorTheHistory) {
    test::ScopedLogCapture log;
    const std::string path = makeHistory(200);
    test::HeldWriteLock other(path);
    ASSERT_TRUE(other.held());
    // The start's own work takes a good part of 250 ms on a loaded machine, lock or none: what
    // it must not do is wait for the lock (SQLite's busy time-out).
    const auto began = std::chrono::steady_clock::now();
    start();
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::milliseconds(SQLiteDatabase::busyTimeoutMs / 2));
    test::Heartbeat beat;
    ASSERT_NE(container->historyStore(), nullptr) << log.sink().allText();
    EXPECT_EQ(container->historyStore()->count(), 200);
    ASSERT_TRUE(translate("good morning"));
    other.release();
    EXPECT_TRUE(pumpUntil([&] { return inHistory("good morning"); }, 20s))
        << "the translation made while the lock was held";
    ASSERT_TRUE(translate("good evening"));
    EXPECT_TRUE(pumpUntil([&] { return inHistory("good evening"); }, 20s));

    ASSERT_TRUE(other.take());
    ASSERT_TRUE(translate("good night"));
    pumpUntil([] { return false; }, 200ms);
    EXPECT_FALSE(inHistory("good night")) << "added past another program's lock";
    other.release();
    EXPECT_TRUE(pumpUntil([&] { return inHistory("good night"); }, 20s))
        << "the translation made while the lock was taken during the run";
    ASSERT_TRUE(translate("thank you"));
    EXPECT_TRUE(pumpUntil([&] { return inHistory("thank you"); }, 20s));

    EXPECT_LT(beat.longestGap(), 250ms);
    const std::vector<std::string> sources = history();
    ASSERT_EQ(sources.size(), 204u);
    EXPECT_EQ(
        std::vector<std::string>(sources.end() - 4, sources.end()),
        (std::vector<std::string>{"good morning", "good evening", "good night", "thank you"}));
    EXPECT_EQ(log.sink().allText().find("历史记录写入失败"), std::string::npos)
        << log.sink().allText();

    container->windows().openHistory();
    app::HistoryWindowController* window = container->windows().history();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->window()->isVisible(); }));
    ASSERT_FALSE(window->viewModel()->records().empty());
    EXPECT_EQ(window->viewModel()->records().front().sourceText, "thank you");
    EXPECT_GT(window->view()->list()->model()->rowCount(), 0);
    test::capture(window->window(), QStringLiteral("history-after-another-programs-lock"));
}
