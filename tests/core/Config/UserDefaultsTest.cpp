#include "core/Config/UserDefaults.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Config/AppSettings.hpp"
#include "tests/support/TempDir.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillora;
namespace fs = std::filesystem;

namespace {
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST(UserDefaults, registeredDefaultsAnswerUntilWrittenAndAreNeverSaved) {
    test::TempDir dir;
    UserDefaults d(dir / "defaults.json");
    d.registerDefaults({{"settings.targetLanguage", "zh-Hans"},
                        {"settings.confirmBeforeCloud", true},
                        {"settings.doubleTapIntervalMs", 350}});
    EXPECT_EQ(d.string("settings.targetLanguage"), "zh-Hans");
    EXPECT_TRUE(d.boolValue("settings.confirmBeforeCloud"));
    EXPECT_EQ(d.integer("settings.doubleTapIntervalMs"), 350);
    EXPECT_FALSE(d.hasPersistentValue("settings.targetLanguage"));

    d.set(false, "settings.confirmBeforeCloud");
    EXPECT_FALSE(d.boolValue("settings.confirmBeforeCloud"));
    d.removeObject("settings.confirmBeforeCloud");
    EXPECT_TRUE(d.boolValue("settings.confirmBeforeCloud")) << "the registration answers again";

    d.set("en", "settings.targetLanguage");
    UserDefaults reloaded(dir / "defaults.json");
    EXPECT_EQ(reloaded.string("settings.targetLanguage"), "en");
    EXPECT_FALSE(reloaded.object("settings.doubleTapIntervalMs").has_value())
        << "registrations live in memory only";
}

TEST(UserDefaults, everyValueTypeSurvivesAReloadFromDisk) {
    test::TempDir dir;
    const std::string binary("\x00\x01\xFF{\"json\"}", 10);
    DefaultsValue::Dictionary nested{{"count", 3}, {"@data", "not data, a key"}, {"ratio", 0.25}};
    {
        UserDefaults d(dir / "defaults.json");
        d.set(true, "b");
        d.set(-42, "i");
        d.set(9007199254740993LL, "big");
        d.set(0.5, "d");
        d.set(2.0, "wholeDouble");
        d.set("翻译 ✓", "s");
        d.set(DefaultsValue::data(binary), "data");
        d.set(std::vector<std::string>{"local.fast", "dict.cambridge"}, "slots");
        d.set(DefaultsValue::Array{1, "two", DefaultsValue::Array{false}}, "mixed");
        d.set(nested, "dict");
    }
    UserDefaults d(dir / "defaults.json");
    EXPECT_EQ(d.object("b"), DefaultsValue(true));
    EXPECT_EQ(d.object("i"), DefaultsValue(-42));
    EXPECT_EQ(d.integer("big"), 9007199254740993LL);
    EXPECT_EQ(d.object("d"), DefaultsValue(0.5));
    EXPECT_TRUE(d.object("wholeDouble")->is<double>()) << "2.0 stays a double, not an integer";
    EXPECT_EQ(d.string("s"), "翻译 ✓");
    ASSERT_TRUE(d.object("data").has_value());
    EXPECT_EQ(d.object("data")->dataAsString(), binary);
    EXPECT_EQ(d.stringArray("slots"), (std::vector<std::string>{"local.fast", "dict.cambridge"}));
    EXPECT_FALSE(d.stringArray("mixed").has_value()) << "not every element is a string";
    EXPECT_EQ(d.object("mixed"),
              DefaultsValue(DefaultsValue::Array{1, "two", DefaultsValue::Array{false}}));
    EXPECT_EQ(d.dictionary("dict"), nested) << "a dictionary key \"@data\" is not taken for data";
}

TEST(UserDefaults, typedReadsCoerceLikeThePlatformStore) {
    test::TempDir dir;
    UserDefaults d(dir / "defaults.json");
    d.set("YES", "yesString");
    d.set("true", "trueString");
    d.set("0", "zeroString");
    d.set("12abc", "numberPrefix");
    d.set(3.9, "double");
    d.set(true, "bool");
    d.set(DefaultsValue::Array{}, "array");
    EXPECT_TRUE(d.boolValue("yesString"));
    EXPECT_TRUE(d.boolValue("trueString"));
    EXPECT_FALSE(d.boolValue("zeroString"));
    EXPECT_FALSE(d.boolValue("missing"));
    EXPECT_FALSE(d.boolValue("array"));
    EXPECT_EQ(d.integer("numberPrefix"), 12);
    EXPECT_EQ(d.integer("double"), 3);
    EXPECT_EQ(d.integer("bool"), 1);
    EXPECT_EQ(d.integer("missing"), 0);
    EXPECT_EQ(d.doubleValue("missing"), 0.0);
    EXPECT_EQ(d.string("double"), "3.8999999999999999");
    EXPECT_EQ(d.string("bool"), "1");
    EXPECT_FALSE(d.string("array").has_value());
    EXPECT_FALSE(d.array("double").has_value());
}

TEST(UserDefaults, observersHearWritesOfTheirKeyUntilCancelled) {
    test::TempDir dir;
    UserDefaults d(dir / "defaults.json");
    std::vector<std::string> heard, all;
    auto one = d.observe("settings.privacyMode", [&](const std::string& k) {
        heard.push_back(k);
        // Observers run outside the store's locks, so they may read it.
        EXPECT_TRUE(d.boolValue("settings.privacyMode") || !d.hasPersistentValue(k));
    });
    auto every = d.observe("", [&](const std::string& k) { all.push_back(k); });
    d.set(true, "settings.privacyMode");
    d.set("x", "other");
    d.removeObject("settings.privacyMode");
    d.removeObject("never.written"); // no change, no notification
    one.cancel();
    d.set(false, "settings.privacyMode");
    EXPECT_EQ(heard, (std::vector<std::string>{"settings.privacyMode", "settings.privacyMode"}));
    EXPECT_EQ(all.size(), 4u);
}

TEST(UserDefaults, aCorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    test::TempDir dir;
    fs::path file = dir / "defaults.json";
    {
        std::ofstream(file) << "{\"settings.targetLanguage\": \"en\", ";
    } // truncated by someone else
    UserDefaults d(file);
    EXPECT_FALSE(d.object("settings.targetLanguage").has_value());
    EXPECT_EQ(readFile(fs::path(file.string() + ".corrupt")),
              "{\"settings.targetLanguage\": \"en\", ");
    d.set("ja", "settings.targetLanguage");
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
}

TEST(UserDefaults, aFileThatFailsForAnyReasonIsKeptAsideAndTheSettingsStillWork) {
    // A value nested a million arrays deep used to exhaust the stack at every start.
    const std::string nested =
        "{\"settings.targetLanguage\": \"en\", \"k\": " + std::string(1'000'000, '[') +
        std::string(1'000'000, ']') + "}";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"deeply nested arrays", nested},
        {"deeply nested objects", "{\"a\":" +
                                      [] {
                                          std::string text;
                                          for (int i = 0; i < 200'000; ++i)
                                              text += "{\"a\":";
                                          return text + "1" + std::string(200'000, '}');
                                      }() +
                                      "}"},
        {"empty", ""},
        {"not an object", "[\"settings.targetLanguage\"]"},
    };
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path file = dir / "defaults.json";
        std::ofstream(file, std::ios::binary) << text;

        UserDefaults defaults(file);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(readFile(fs::path(file.string() + ".corrupt")), text);
        // What the program reads at start answers with the built-in defaults.
        AppSettings settings(defaults);
        EXPECT_FALSE(defaults.hasPersistentValue("settings.targetLanguage"));
        EXPECT_FALSE(settings.targetLanguage().empty());
        defaults.set("ja", "settings.targetLanguage");
        EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
    }

    // A folder where the file should be cannot be read as settings either.
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    fs::create_directory(file);
    UserDefaults defaults(file);
    EXPECT_TRUE(fs::is_directory(file.string() + ".corrupt"));
    defaults.set("ja", "settings.targetLanguage");
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
}

TEST(UserDefaults, aWriterKilledBetweenWriteAndRenameNeverLeavesATruncatedFile) {
    test::TempDir dir;
    fs::path file = dir / "defaults.json";
    {
        UserDefaults d(file);
        d.set("zh-Hans", "settings.targetLanguage");
        d.set(std::string(4096, 'a'), "padding");
    }
    const std::string before = readFile(file);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults::Options options;
        options.beforeCommit = [] { raise(SIGKILL); };
        UserDefaults d(file, options);
        d.set(std::string(1 << 20, 'b'), "padding"); // never returns
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer must die inside the save";

    EXPECT_EQ(readFile(file), before) << "the old file is intact, byte for byte";
    UserDefaults after(file);
    EXPECT_EQ(after.string("settings.targetLanguage"), "zh-Hans");
    EXPECT_EQ(after.string("padding"), std::string(4096, 'a'));
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        leftovers += e.path() != file;
    EXPECT_EQ(leftovers, 0) << "the next start removes the dead writer's temporary file";
}

TEST(UserDefaults, concurrentWritersLoseNothing) {
    test::TempDir dir;
    fs::path file = dir / "defaults.json";
    {
        UserDefaults d(file);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&d, t] {
                for (int i = 0; i < 25; ++i)
                    d.set(i, "k" + std::to_string(t) + "." + std::to_string(i));
            });
        for (auto& w : writers)
            w.join();
    }
    EXPECT_EQ(UserDefaults(file).persistentDomain().size(), 100u);
}

TEST(AtomicFile, writesPrivateFilesAndReportsFailures) {
    test::TempDir dir;
    fs::path file = dir.path() / "sub" / "f.json";
    writeFileAtomically(file, "one");
    EXPECT_EQ(readFile(file), "one");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    writeFileAtomically(dir.path() / "plain", "x");
    EXPECT_THROW(writeFileAtomically(dir.path() / "plain" / "child.json", "x"), FileError)
        << "the parent is a file, not a folder";
    fs::create_directory(dir.path() / "isdir");
    EXPECT_THROW(writeFileAtomically(dir.path() / "isdir", "x"), FileError)
        << "cannot rename over a folder";
}
