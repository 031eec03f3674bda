/*
 * Drives the offline dictionary service from the outside: a look-up makes it build a SQLite file
 * from two word lists, and later look-ups read that file. The fixture gives it a temp data folder
 * and a locator callback that counts its calls and can be made to block, so a test can freeze a
 * build halfway. Captured log lines show whether a build succeeded, found no lists or failed,
 * since callers get the same empty answer for the last two. The last test runs against the real
 * word lists and is skipped when they are absent.
 */
#include "core/Dictionaries/OfflineDictionaryService.hpp"

#include "tests/core/Dictionaries/RealDictionaryData.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// The five rows of 行 are one more than a definition shows, so the last one, xing4, must be missing
// from the answer.
const char* const cedictText = "# CC-CEDICT\n"
                               "你好 你好 [ni3 hao3] /hello; hi/\n"
                               "行 行 [xing2] /to walk/\n"
                               "行 行 [hang2] /row/\n"
                               "行 行 [heng2] /conduct/\n"
                               "行 行 [hang4] /a grove/\n"
                               "行 行 [xing4] /behaviour/\n";
const char* const cmudictText = "hello HH AH0 L OW1\n";

// Stops at the opening bracket because the elapsed seconds follow it, so tests match this as a
// prefix.
const char* const builtLine = "离线词典建库完成：CC-CEDICT + CMUdict（";
const char* const missingLine =
    "离线词典数据不在应用资源目录内，跳过建库（需运行 scripts/fetch-data 获取）";
const char* const failedLine = "离线词典建库失败：";

// Counts records that contain the text and also have the given level and the category "app"; a
// message logged at another level counts as zero.
int linesContaining(const test::MemoryLogSink& sink, const std::string& text, LogLevel level) {
    int n = 0;
    for (const auto& r : sink.records())
        if (r.message.find(text) != std::string::npos && r.level == level && r.category == "app")
            ++n;
    return n;
}

class OfflineDictionaryServiceTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(resources.path() / "Dictionaries");
        writeResources();
    }

    // Opening an ofstream this way truncates, so a second call replaces a damaged list and brings
    // back a removed one. Each temporary stream closes at the end of its statement, so the files
    // are complete on return.
    void writeResources() {
        std::ofstream(resources / "Dictionaries/cedict_ts.u8") << cedictText;
        std::ofstream(resources / "Dictionaries/cmudict.dict") << cmudictText;
    }

    // The resource locator the service sees: the temp folder, counted and optionally held.
    OfflineDictionaryService::Locations locations() {
        // The fixture does not create this subfolder. The service has to do so before it can open
        // its database there.
        return {data.path() / "Quillora",
                [this](std::string_view name) -> std::optional<std::filesystem::path> {
                    // Counted before the hold, so a look-up that is still blocked is already
                    // included.
                    ++lookups;
                    if (hold) hold();
                    const auto file = resources.path() / std::string(name);
                    if (!std::filesystem::exists(file)) return std::nullopt;
                    return file;
                }};
    }

    test::TempDir data;
    test::TempDir resources;
    // Atomic because the locator runs on whichever thread happens to do the build.
    std::atomic<int> lookups = 0;
    // Left empty, it lets the locator pass straight through.
    std::function<void()> hold;
    test::ScopedLogCapture log;
};

TEST_F(OfflineDictionaryServiceTest, answersFromTheBuiltDatabase) {
    OfflineDictionaryService service(locations());
    // The slashes separate senses, not the semicolon, so "hello; hi" stays a single numbered
    // sense.
    EXPECT_EQ(service.chineseDefinition("你好"), "nǐ hǎo\n① hello; hi");
    // Upper case in the query is ignored. HH AH0 L OW1 becomes h, ə, l and oʊ, with the stress
    // mark of OW1 placed directly before its vowel.
    EXPECT_EQ(service.ipa("Hello"), "həlˈoʊ");
    EXPECT_EQ(service.ipa("absent"), std::nullopt);
    EXPECT_EQ(service.chineseDefinition("不在"), std::nullopt);

    // Five rows of 行: exactly four blocks, the first four of the source.
    EXPECT_EQ(service.chineseDefinition("行"),
              "xíng\n① to walk\n\nháng\n① row\n\nhéng\n① conduct\n\nhàng\n① a grove");

    EXPECT_TRUE(std::filesystem::exists(data.path() / "Quillora" / "dictionaries.sqlite"));
    // Five look-ups have run by now, two of them without a hit, yet only the first one built.
    EXPECT_EQ(linesContaining(log.sink(), builtLine, LogLevel::info), 1);
    // The log line ends in the elapsed seconds with one decimal.
    for (const auto& r : log.sink().records())
        if (r.message.starts_with(builtLine)) {
            EXPECT_TRUE(r.message.ends_with("s）")) << r.message;
            EXPECT_NE(r.message.find('.'), std::string::npos) << r.message;
        }
}

TEST_F(OfflineDictionaryServiceTest, concurrentFirstLookUpsShareOneBuild) {
    constexpr int callers = 6;
    std::latch started(callers);
    std::latch allStarted(1);
    // The first attempt waits until every caller has started, so they meet it running.
    hold = [&] { allStarted.wait(); };

    OfflineDictionaryService service(locations());
    // Sized up front so that each thread writes its own element and no lock is needed.
    std::vector<std::optional<std::string>> answers(callers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            started.count_down();
            answers[i] = i % 2 ? service.ipa("hello") : service.chineseDefinition("你好");
        });
    started.wait();
    // The latch only proves that the threads are running, not that they have entered the service.
    // A caller that is later still finds the finished database, so the expectations below hold for
    // it too.
    std::this_thread::sleep_for(20ms); // let the callers reach the wait
    // The latch stays open from here on, so the locator's second call, for the other word list,
    // passes without blocking.
    allStarted.count_down();
    // Destroying a jthread joins it, so the answers are complete before they are read.
    threads.clear();

    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(answers[i], i % 2 ? "həlˈoʊ" : "nǐ hǎo\n① hello; hi") << i;
    EXPECT_EQ(linesContaining(log.sink(), builtLine, LogLevel::info), 1);
    EXPECT_EQ(lookups.load(), 2); // both word lists, located once
}

TEST_F(OfflineDictionaryServiceTest, aCallerWhoseStopIsRequestedLeavesTheWaitEarly) {
    // `building` reports that the build has reached the locator, and `release` keeps it there
    // until the test lets go.
    std::latch building(1);
    std::latch release(1);
    hold = [&] {
        building.count_down();
        release.wait();
    };
    OfflineDictionaryService service(locations());
    std::optional<std::string> first;
    std::jthread builder([&] { first = service.chineseDefinition("你好"); });
    building.wait();

    std::stop_source stop;
    stop.request_stop();
    // The build is still parked here, so only the stop request can end this wait. Without it the
    // call would hang, because `release` is opened further down.
    EXPECT_EQ(service.ipa("hello", stop.get_token()), std::nullopt);

    // The build calls the locator again for the second list. Running the hook then would count
    // `building` below zero, which a latch does not allow.
    hold = nullptr;
    release.count_down();
    builder.join();
    EXPECT_EQ(first, "nǐ hǎo\n① hello; hi");
    // The same stopped token gets an answer now: a stop cuts short the waiting, not a look-up in a
    // finished database.
    EXPECT_EQ(service.ipa("hello", stop.get_token()), "həlˈoʊ");
}

TEST_F(OfflineDictionaryServiceTest, missingWordListsAnswerNothingUntilTheyAreRestored) {
    // The Chinese list stays in place, yet Chinese look-ups fail as well, because a build needs
    // both lists.
    std::filesystem::remove(resources / "Dictionaries/cmudict.dict");
    OfflineDictionaryService service(locations());
    EXPECT_EQ(service.chineseDefinition("你好"), std::nullopt);
    EXPECT_EQ(service.ipa("hello"), std::nullopt);
    // One line per look-up: a missing list is not remembered, and the next call tries again.
    EXPECT_EQ(linesContaining(log.sink(), missingLine, LogLevel::notice), 2);

    // A file that is not UTF-8 counts as unreadable.
    std::ofstream(resources / "Dictionaries/cmudict.dict") << "hello HH AH0 L OW1\n\xFF\xFE\n";
    EXPECT_EQ(service.ipa("hello"), std::nullopt);
    EXPECT_EQ(linesContaining(log.sink(), missingLine, LogLevel::notice), 3);

    writeResources();
    EXPECT_EQ(service.ipa("hello"), "həlˈoʊ");
    EXPECT_EQ(linesContaining(log.sink(), builtLine, LogLevel::info), 1);
}

TEST_F(OfflineDictionaryServiceTest, aRestartAnswersFromTheExistingFileWithoutBuilding) {
    {
        // The scope destroys the first service, so the second one starts from what is on disk.
        OfflineDictionaryService first(locations());
        ASSERT_EQ(first.ipa("hello"), "həlˈoʊ");
    }
    lookups = 0;
    OfflineDictionaryService restarted(locations());
    EXPECT_EQ(restarted.chineseDefinition("你好"), "nǐ hǎo\n① hello; hi");
    // The mark in the file is enough; the word lists are not even located.
    EXPECT_EQ(lookups.load(), 0);
    EXPECT_EQ(linesContaining(log.sink(), builtLine, LogLevel::info), 1);
}

TEST_F(OfflineDictionaryServiceTest, aFailedBuildIsLoggedAndRetriedOnTheNextLookUp) {
    const auto folder = data.path() / "Quillora";
    std::filesystem::create_directories(folder);
    {
        // Opening the store creates the meta table that the trigger needs. The trigger then
        // rejects the row that marks a build as complete, so the service's build fails at that
        // point with a known message.
        OfflineDictionaryStore store((folder / "dictionaries.sqlite").string());
        store.database().exec("CREATE TRIGGER refuse_mark BEFORE INSERT ON meta "
                              "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    }
    OfflineDictionaryService service(locations());
    EXPECT_EQ(service.ipa("hello"), std::nullopt);
    EXPECT_EQ(
        linesContaining(log.sink(), std::string(failedLine) + "disk says no", LogLevel::error), 1);

    {
        OfflineDictionaryStore store((folder / "dictionaries.sqlite").string());
        EXPECT_FALSE(store.isBuilt());
        store.database().exec("DROP TRIGGER refuse_mark");
    }
    // The same service object succeeds once the trigger is gone, so a failure does not stick to
    // it.
    EXPECT_EQ(service.ipa("hello"), "həlˈoʊ");
}

TEST_F(OfflineDictionaryServiceTest, anUnopenableDatabaseAnswersNothingWithoutALogLine) {
    // The folder's place is taken by a file: it cannot be created, the database not opened.
    std::ofstream(data / "Quillora") << "not a folder";
    OfflineDictionaryService service(locations());
    EXPECT_EQ(service.chineseDefinition("你好"), std::nullopt);
    EXPECT_EQ(service.ipa("hello"), std::nullopt);
    EXPECT_TRUE(log.sink().records().empty()) << log.sink().allText();
    // The database is opened before the word lists are located, so a failed open leaves the count
    // at zero.
    EXPECT_EQ(lookups.load(), 0);
}

TEST(RealOfflineDictionaryServiceTest, answersFromTheBundledWordLists) {
    const auto& built = test::RealDictionaryData::builtDatabase();
    if (!built) GTEST_SKIP() << test::RealDictionaryData::missingMessage;
    // The folder of the shared prebuilt database serves as the data folder.
    OfflineDictionaryService service(OfflineDictionaryService::Locations{
        built->parent_path(), [](std::string_view name) { return Resources::path(name); }});
    EXPECT_EQ(service.chineseDefinition("你好"), "nǐ hǎo\n① hello; hi");
    const auto he = service.chineseDefinition("和");
    ASSERT_TRUE(he);
    // Four of the eight blocks, the last one ending the fourth source row.
    std::size_t blocks = 1;
    // Blocks are separated by a blank line, so three separators make four blocks, which is why the
    // count starts at one. Adding 2 moves past the separator just found.
    for (auto at = he->find("\n\n"); at != std::string::npos; at = he->find("\n\n", at + 2))
        ++blocks;
    EXPECT_EQ(blocks, 4u) << *he;
    EXPECT_TRUE(he->starts_with("hé（繁：咊）\n① old variant of 和[he2]\n\nHé\n① surname He"))
        << *he;
    EXPECT_TRUE(he->ends_with(
        "\n\nhè\n① to compose a poem in reply (to sb's poem) using the same rhyme sequence\n"
        "② to join in the singing\n③ to chime in with others"))
        << *he;
    EXPECT_EQ(service.ipa("hello"), "həlˈoʊ");
}

} // namespace
