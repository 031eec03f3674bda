#include "core/Config/UserDefaults.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Config/AppSettings.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the writer inside its save (the new file complete, not yet in place) until released:
// a disk that does not answer.
class StuckDisk {
public:
    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(mutex_);
            inside_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        };
    }
    bool waitInside() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return inside_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

// Waits (in real time, briefly) for the writer thread to have saved `count` times.
bool waitForSaves(const UserDefaults& d, int count) {
    for (int i = 0; i < 10'000 && d.savesCount() < count; ++i)
        std::this_thread::sleep_for(1ms);
    return d.savesCount() >= count;
}

int errorLines(const test::MemoryLogSink& sink) {
    int n = 0;
    for (const auto& r : sink.records())
        n += r.level == LogLevel::error;
    return n;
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
    ASSERT_TRUE(d.flush());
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
    ASSERT_TRUE(d.flush());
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
        ASSERT_TRUE(defaults.flush());
        EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
    }

    // A folder where the file should be cannot be read as settings either.
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    fs::create_directory(file);
    UserDefaults defaults(file);
    EXPECT_TRUE(fs::is_directory(file.string() + ".corrupt"));
    defaults.set("ja", "settings.targetLanguage");
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
}

TEST(UserDefaults, aBurstOfWritesReturnsWhileTheDiskIsStuckAndTheFileEndsWithTheLastValues) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    ManualClock clock;
    StuckDisk disk;
    UserDefaults::Options options;
    options.clock = &clock;
    options.beforeCommit = disk.hook();
    auto d = std::make_unique<UserDefaults>(file, options);
    d->set(0, "main.panel.savedFrame");
    ASSERT_TRUE(clock.waitForSleepers(1, 10s));
    clock.advance(options.coalescing);
    ASSERT_TRUE(disk.waitInside()) << "the writer is inside its save";

    // What the interface thread does during a drag or a run of finished translations.
    auto burst = std::async(std::launch::async, [&] {
        for (int i = 1; i <= 1000; ++i) {
            d->set(i, "main.panel.savedFrame");
            d->set(DefaultsValue::Dictionary{{"total", i}}, "metrics.weekly");
        }
        return d->integer("main.panel.savedFrame");
    });
    const bool returned = burst.wait_for(20s) == std::future_status::ready;
    disk.release();
    ASSERT_TRUE(returned) << "a write waited for the disk";
    EXPECT_EQ(burst.get(), 1000) << "a read sees the write before it";

    ASSERT_TRUE(d->flush());
    EXPECT_LE(d->savesCount(), 3) << "the burst is saved together, not write by write";
    EXPECT_EQ(UserDefaults(file).integer("main.panel.savedFrame"), 1000);

    // Quitting saves what came after the last save.
    d->set(1001, "main.panel.savedFrame");
    d->removeObject("metrics.weekly");
    d.reset();
    UserDefaults after(file);
    EXPECT_EQ(after.integer("main.panel.savedFrame"), 1001);
    EXPECT_FALSE(after.hasPersistentValue("metrics.weekly"));
}

TEST(UserDefaults, writesWithinTheIntervalShareOneSaveAndLaterOnesGetTheirOwn) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    ManualClock clock;
    UserDefaults::Options options;
    options.clock = &clock;
    UserDefaults d(file, options);
    d.set(1, "a");
    d.set(2, "b");
    d.removeObject("a");
    ASSERT_TRUE(clock.waitForSleepers(1, 10s));
    clock.advance(options.coalescing - 1ms);
    EXPECT_FALSE(fs::exists(file)) << "nothing is written before the interval is over";
    clock.advance(1ms);
    ASSERT_TRUE(waitForSaves(d, 1));
    EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsValue::Dictionary{{"b", 2}}));

    d.set(3, "c");
    ASSERT_TRUE(clock.waitForSleepers(1, 10s));
    EXPECT_EQ(d.savesCount(), 1);
    clock.advance(options.coalescing);
    ASSERT_TRUE(waitForSaves(d, 2));
    EXPECT_EQ(UserDefaults(file).integer("c"), 3);
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(d.savesCount(), 2) << "a flush with nothing new leaves the disk alone";
}

TEST(UserDefaults, aSaveThatFailsKeepsTheValuesAndTheNextWriteSavesThemAll) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    test::ScopedLogCapture log;
    UserDefaults d(file);
    fs::create_directory(file); // nothing can be renamed over a folder
    d.set("ja", "settings.targetLanguage");
    d.set(1, "other");
    EXPECT_FALSE(d.flush());
    EXPECT_FALSE(d.flush());
    EXPECT_EQ(errorLines(log.sink()), 1) << "a run of failures is logged once:\n"
                                         << log.sink().allText();
    EXPECT_EQ(d.string("settings.targetLanguage"), "ja");

    fs::remove(file);
    d.set(2, "other");
    ASSERT_TRUE(d.flush());
    UserDefaults after(file);
    EXPECT_EQ(after.string("settings.targetLanguage"), "ja") << "the failed write is not lost";
    EXPECT_EQ(after.integer("other"), 2);
}

TEST(UserDefaults, aFirstStartWithoutAFileIsNoError) {
    test::TempDir dir;
    test::ScopedLogCapture log;
    {
        UserDefaults d(dir / "defaults.json");
        EXPECT_TRUE(d.persistentDomain().empty());
    }
    EXPECT_EQ(errorLines(log.sink()), 0) << log.sink().allText();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing to move aside, nothing to save";
}

TEST(UserDefaults, whatIsNoRegularFileOrTooLargeIsKeptAsideUnreadAndTheSettingsStillWork) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        std::function<void(const fs::path& aside)> check;
    };
    const Case cases[] = {
        {"a FIFO nobody writes to",
         [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [](const fs::path& aside) { EXPECT_TRUE(fs::is_fifo(aside)); }},
        {"a file over the size limit",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "{\"settings.targetLanguage\": \"en\"}";
             fs::resize_file(file, UserDefaults::maxFileBytes + 1);
         },
         [](const fs::path& aside) {
             EXPECT_EQ(fs::file_size(aside), UserDefaults::maxFileBytes + 1) << "every byte kept";
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::TempDir dir;
        const fs::path file = dir / "defaults.json";
        k.make(file);
        test::ScopedLogCapture log;
        UserDefaults d(file);
        EXPECT_TRUE(d.persistentDomain().empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        k.check(fs::path(file.string() + ".corrupt"));
        EXPECT_NE(log.sink().allText().find("defaults.json.corrupt"), std::string::npos)
            << log.sink().allText();
        d.set("ja", "settings.targetLanguage");
        ASSERT_TRUE(d.flush());
        EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
    }
}

// A link is the user's own arrangement, followed at the start as saves follow it and never
// moved: to a regular file it is read through; to nothing yet (a checkout replacing its target)
// it is a first start whose first save makes the target; to what is no regular file nothing is
// opened (a pipe would block the start for ever) and the store starts from the defaults; the
// bytes of a broken target are copied aside and the link kept.
TEST(UserDefaults, aLinkAtTheStartIsFollowedAsSavesFollowItAndNeverMoved) {
    struct Case {
        const char* what;
        // Makes `file` a link into `dir`; answers what it leads to.
        std::function<fs::path(const fs::path& dir, const fs::path& file)> make;
        std::optional<std::string> reads; // the target language read at the start
        bool savedThrough;                // a save lands in the link's target
        bool keptAside;                   // the target's bytes are copied to <file>.corrupt
        const char* logSays;
    };
    const std::string broken = "{\"settings.targetLanguage\": \"en\", ";
    const Case cases[] = {
        {"a link to a regular file",
         [](const fs::path& dir, const fs::path& file) {
             std::ofstream(dir / "real.json") << "{\"settings.targetLanguage\": \"en\"}";
             fs::create_symlink(dir / "real.json", file);
             return dir / "real.json";
         },
         "en", true, false, ""},
        {"a link whose target is missing for a moment",
         [](const fs::path& dir, const fs::path& file) {
             fs::create_symlink(dir / "gone.json", file);
             return dir / "gone.json";
         },
         std::nullopt, true, false, "目标暂不存在"},
        {"a link to a broken file",
         [&broken](const fs::path& dir, const fs::path& file) {
             std::ofstream(dir / "real.json", std::ios::binary) << broken;
             fs::create_symlink(dir / "real.json", file);
             return dir / "real.json";
         },
         std::nullopt, true, true, "已复制为 defaults.json.corrupt"},
        {"a link to a FIFO nobody writes to",
         [](const fs::path& dir, const fs::path& file) {
             EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
             fs::create_symlink(dir / "pipe", file);
             return dir / "pipe";
         },
         std::nullopt, false, false, "不打开也不移动"},
        {"a link to a device",
         [](const fs::path&, const fs::path& file) {
             fs::create_symlink("/dev/zero", file);
             return fs::path("/dev/zero");
         },
         std::nullopt, false, false, "不打开也不移动"},
        {"a link to a folder",
         [](const fs::path& dir, const fs::path& file) {
             fs::create_directory(dir / "folder");
             fs::create_symlink(dir / "folder", file);
             return dir / "folder";
         },
         std::nullopt, false, false, "不打开也不移动"},
        {"links in a loop",
         [](const fs::path& dir, const fs::path& file) {
             fs::create_symlink(file, dir / "back.json");
             fs::create_symlink(dir / "back.json", file);
             return dir / "back.json";
         },
         std::nullopt, false, false, "不打开也不移动"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::TempDir dir;
        fs::create_directories(dir / "config");
        const fs::path file = dir / "config" / "defaults.json";
        const fs::path target = k.make(dir.path(), file);
        const fs::path linkedAs = fs::read_symlink(file);
        test::ScopedLogCapture log;
        // Run aside: a start that opened the pipe would never return.
        auto started = std::async(std::launch::async, [&] {
            auto d = std::make_unique<UserDefaults>(file);
            d->registerDefaults({{"settings.targetLanguage", "zh-Hans"}});
            return d;
        });
        ASSERT_EQ(started.wait_for(10s), std::future_status::ready) << "the start blocked";
        auto d = started.get();
        EXPECT_EQ(d->string("settings.targetLanguage"), k.reads.value_or("zh-Hans"));
        ASSERT_TRUE(fs::is_symlink(file)) << "the link is never moved";
        EXPECT_EQ(fs::read_symlink(file), linkedAs);
        const fs::path aside(file.string() + ".corrupt");
        if (k.keptAside) {
            EXPECT_FALSE(fs::is_symlink(aside)) << "the bytes are copied, not the link moved";
            EXPECT_EQ(readFile(aside), broken);
        } else
            EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        EXPECT_NE(log.sink().allText().find(k.logSays), std::string::npos) << log.sink().allText();

        int reported = 0;
        d->setSaveFailureHandler([&](const UserDefaults::SaveFailure&) { ++reported; });
        d->set("ja", "settings.targetLanguage");
        EXPECT_EQ(d->flush(), k.savedThrough);
        EXPECT_EQ(reported, k.savedThrough ? 0 : 1) << "a save that cannot land is told";
        ASSERT_TRUE(fs::is_symlink(file)) << "the save kept the link";
        EXPECT_EQ(fs::read_symlink(file), linkedAs);
        if (k.savedThrough) {
            EXPECT_NE(readFile(target).find("\"ja\""), std::string::npos) << readFile(target);
            EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
        }
    }
    // What the pipe holds was never touched: it is still a pipe.
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "defaults.json");
    {
        UserDefaults d(dir / "defaults.json");
        d.set("ja", "settings.targetLanguage");
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// Dotfile managers keep the settings file as a link into their own folder: saves go through
// the link to the file it ends at (the temporary beside that file), and the link stays.
TEST(UserDefaults, aSettingsFileKeptAsALinkIsSavedThroughIt) {
    struct Case {
        const char* what;
        // Makes `file` lead to `target`; `dir` holds both folders.
        std::function<void(const fs::path& dir, const fs::path& file, const fs::path& target)> link;
    };
    const Case cases[] = {
        {"an absolute link", [](const fs::path&, const fs::path& file,
                                const fs::path& target) { fs::create_symlink(target, file); }},
        {"a relative link",
         [](const fs::path&, const fs::path& file, const fs::path&) {
             fs::create_symlink("../dotfiles/defaults.json", file);
         }},
        {"a chain of two links",
         [](const fs::path& dir, const fs::path& file, const fs::path& target) {
             fs::create_symlink(target, dir / "dotfiles" / "current.json");
             fs::create_symlink(dir / "dotfiles" / "current.json", file);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::TempDir dir;
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "dotfiles");
        const fs::path file = dir / "config" / "defaults.json";
        const fs::path target = dir / "dotfiles" / "defaults.json";
        std::ofstream(target) << "{\"settings.targetLanguage\": \"en\"}";
        k.link(dir.path(), file, target);
        const fs::path linkedAs = fs::read_symlink(file);
        // What a writer killed mid-save left beside the target.
        std::ofstream(dir / "dotfiles" / ".defaults.json.tmp-dead00") << "half";

        UserDefaults d(file);
        EXPECT_EQ(d.string("settings.targetLanguage"), "en");
        d.set("ja", "settings.targetLanguage");
        ASSERT_TRUE(d.flush());

        EXPECT_TRUE(fs::is_symlink(file)) << "the link is not replaced by a file";
        EXPECT_EQ(fs::read_symlink(file), linkedAs);
        EXPECT_NE(readFile(target).find("\"ja\""), std::string::npos) << readFile(target);
        EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
        std::vector<std::string> names;
        for (const auto& folder : {dir / "config", dir / "dotfiles"})
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            std::string(k.what) == "a chain of two links"
                ? std::vector<std::string>{"current.json", "defaults.json", "defaults.json"}
                : std::vector<std::string>{"defaults.json", "defaults.json"};
        EXPECT_EQ(names, expected) << "no temporary is left in either folder";
    }
}

namespace {

// Runs `body` in a child process as the unprivileged user "nobody" (tests run as root, whom no
// permission bit stops) and answers its exit status, or -1 when it could not run.
int runAsNobody(const std::function<int()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Settings kept as `file`, a link in a config folder `user` owns, to `target`, their file
// holding `contents`, in a folder that is root's: a save cannot put a temporary beside the
// file and must rewrite it in place.
void linkIntoAFolderOfRoots(const fs::path& dir, const std::string& contents, const passwd& user,
                            fs::path& file, fs::path& target) {
    fs::permissions(dir, fs::perms(0755));
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "dotfiles");
    target = dir / "dotfiles" / "defaults.json";
    file = dir / "config" / "defaults.json";
    std::ofstream(target) << contents;
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, file);
    ASSERT_EQ(::chown((dir / "config").c_str(), user.pw_uid, user.pw_gid), 0);
    ASSERT_EQ(::lchown(file.c_str(), user.pw_uid, user.pw_gid), 0);
    ASSERT_EQ(::chown(target.c_str(), user.pw_uid, user.pw_gid), 0);
}

} // namespace

// The settings kept as a link to a file the user may write, in a folder they may not: no
// temporary can be made beside it, so the save rewrites the file in place, and what the user
// changed is there at the next start.
TEST(UserDefaults, aLinkedFileInAFolderTheUserCannotWriteIsStillSaved) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to become another user";
    test::TempDir dir;
    fs::path file, target;
    ASSERT_NO_FATAL_FAILURE(linkIntoAFolderOfRoots(
        dir.path(), "{\"settings.targetLanguage\": \"en\"}", *nobody, file, target));

    const int status = runAsNobody([&] {
        // The folder refuses a new file to this user: that is what the save meets.
        if (::access(target.parent_path().c_str(), W_OK) == 0) return 2;
        UserDefaults d(file);
        if (d.string("settings.targetLanguage") != "en") return 3;
        d.set("ja", "settings.targetLanguage");
        return d.flush() ? 0 : 1;
    });
    ASSERT_EQ(status, 0) << "1: the save failed, 2: the folder was writable, 3: not read";

    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1)
        << "nothing but the file in the folder";
}

namespace {

// A disk that fills up: no file may reach beyond `capacity` bytes. A write runs up to the edge
// and then fails, as a real one does; a reservation beyond it is refused, or the file system has
// none, or (a file system that moves rewritten blocks) it promises room it does not keep.
struct FillingDisk {
    enum class Reservation { refused, unsupported, broken };
    std::atomic<off_t> capacity{std::numeric_limits<off_t>::max()};
    Reservation reservation = Reservation::refused;

    FileWriteCalls calls() {
        FileWriteCalls calls;
        calls.pwrite = [this](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
            if (offset >= capacity) {
                errno = ENOSPC;
                return -1;
            }
            size = std::min<std::size_t>(size, static_cast<std::size_t>(capacity - offset));
            return ::pwrite(fd, data, size, offset);
        };
        calls.fallocate = [this](int fd, int mode, off_t offset, off_t length) {
            if (offset + length <= capacity) return ::fallocate(fd, mode, offset, length);
            switch (reservation) {
            case Reservation::refused:
                errno = ENOSPC;
                return -1;
            case Reservation::unsupported:
                errno = EOPNOTSUPP;
                return -1;
            case Reservation::broken:
                return 0;
            }
            return -1;
        };
        return calls;
    }
};

} // namespace

// A save in place (no temporary can be made beside a linked file) on a disk too full for the
// new text leaves the old file whole, however the file system reserves room, and says so once;
// once there is room again the change lands.
TEST(UserDefaults, anInPlaceSaveThatDoesNotFitLeavesTheOldFileWhole) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to become another user";
    const std::pair<const char*, FillingDisk::Reservation> disks[] = {
        {"the reservation is refused", FillingDisk::Reservation::refused},
        {"the file system reserves nothing", FillingDisk::Reservation::unsupported},
        {"the reservation is not kept", FillingDisk::Reservation::broken},
    };
    for (const auto& [what, reservation] : disks) {
        SCOPED_TRACE(what);
        test::TempDir dir;
        const std::string old =
            "{\"settings.hasCompletedOnboarding\": true, \"settings.targetLanguage\": \"en\"}";
        fs::path file, target;
        ASSERT_NO_FATAL_FAILURE(linkIntoAFolderOfRoots(dir.path(), old, *nobody, file, target));
        const std::string big(6000, 'x'); // the new text is well past what the disk holds

        const int status = runAsNobody([&, reservation = reservation] {
            FillingDisk disk;
            disk.reservation = reservation;
            disk.capacity = 4096;
            UserDefaults::Options options;
            options.fileCalls = disk.calls();
            UserDefaults d(file, options);
            int reported = 0;
            int error = 0;
            d.setSaveFailureHandler([&](const UserDefaults::SaveFailure& failure) {
                ++reported;
                error = failure.error;
            });
            if (!d.boolValue("settings.hasCompletedOnboarding")) return 3;
            d.set(big, "reader.lastText");
            if (d.flush()) return 4;
            d.set("ja", "settings.targetLanguage");
            if (d.flush()) return 4;
            if (readFile(target) != old) return 5;
            if (reported != 1 || error != ENOSPC) return 6;
            disk.capacity = std::numeric_limits<off_t>::max(); // room again
            return d.flush() ? 0 : 7;
        });
        ASSERT_EQ(status, 0) << "3: not read, 4: claimed saved, 5: the old file was not kept "
                                "whole, 6: not told once, 7: not saved once there was room";
        EXPECT_TRUE(fs::is_symlink(file));
        UserDefaults after(file);
        EXPECT_EQ(after.string("settings.targetLanguage"), "ja");
        EXPECT_EQ(after.string("reader.lastText"), big);
        EXPECT_TRUE(after.boolValue("settings.hasCompletedOnboarding"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()),
                  1);
    }
}

// Whatever keeps a save from landing (here a full disk under the temporary), the old file
// stays, the changes stay in memory, and the user is told once per run of failures: again only
// after a save has landed in between.
TEST(UserDefaults, aSaveThatCannotLandIsToldOncePerRunOfFailures) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    std::ofstream(file) << "{\"settings.targetLanguage\": \"en\"}";
    FillingDisk disk;
    disk.capacity = 16;
    UserDefaults::Options options;
    options.fileCalls = disk.calls();
    UserDefaults d(file, options);
    std::vector<UserDefaults::SaveFailure> told;
    std::mutex toldMutex;
    d.setSaveFailureHandler([&](const UserDefaults::SaveFailure& failure) {
        std::lock_guard lock(toldMutex);
        told.push_back(failure);
    });

    d.set("ja", "settings.targetLanguage");
    EXPECT_FALSE(d.flush());
    d.set(1, "other");
    EXPECT_FALSE(d.flush());
    {
        std::lock_guard lock(toldMutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].error, ENOSPC);
        EXPECT_NE(told[0].message.find("写入文件失败"), std::string::npos) << told[0].message;
    }
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "en") << "the old file stays";
    EXPECT_EQ(d.string("settings.targetLanguage"), "ja");

    disk.capacity = std::numeric_limits<off_t>::max();
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(UserDefaults(file).string("settings.targetLanguage"), "ja");
    disk.capacity = 16;
    d.set(2, "other"); // the writer thread meets the full disk this time
    for (int i = 0; i < 10'000; ++i) {
        {
            std::lock_guard lock(toldMutex);
            if (told.size() == 2) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock(toldMutex);
        EXPECT_EQ(told.size(), 2u) << "a new run of failures is told again";
    }

    d.setSaveFailureHandler(nullptr);
    disk.capacity = std::numeric_limits<off_t>::max();
    ASSERT_TRUE(d.flush());
    disk.capacity = 16;
    d.set(3, "other");
    EXPECT_FALSE(d.flush());
    std::lock_guard lock(toldMutex);
    EXPECT_EQ(told.size(), 2u) << "a handler taken away is never called";
}

// The handler is called from the writer thread while the interface thread may take it away:
// once setSaveFailureHandler returns, the old handler is never called again.
TEST(UserDefaults, aFailureHandlerTakenAwayIsNeverCalledAfterwards) {
    test::TempDir dir;
    FillingDisk disk;
    UserDefaults::Options options;
    options.fileCalls = disk.calls();
    options.coalescing = 0ms;
    UserDefaults d(dir / "defaults.json", options);
    struct Round {
        std::atomic<bool> gone{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
    };
    std::atomic<bool> stop{false};
    // Runs of failures that end and begin again, so that there is much to report.
    std::thread weather([&] {
        for (std::int64_t i = 0; !stop; ++i) {
            disk.capacity = i % 2 ? std::numeric_limits<off_t>::max() : 0;
            d.set(i, "settings.round");
            if (i % 3 == 0) d.flush();
        }
    });
    std::vector<std::shared_ptr<Round>> rounds;
    for (int i = 0; i < 2000; ++i) {
        auto round = std::make_shared<Round>();
        rounds.push_back(round);
        d.setSaveFailureHandler([round](const UserDefaults::SaveFailure&) {
            ++round->calls;
            if (round->gone) ++round->late;
        });
        std::this_thread::sleep_for(20us);
        d.setSaveFailureHandler(nullptr);
        round->gone = true;
    }
    stop = true;
    weather.join();
    disk.capacity = std::numeric_limits<off_t>::max();
    int calls = 0;
    int late = 0;
    for (const auto& round : rounds) {
        calls += round->calls;
        late += round->late;
    }
    EXPECT_EQ(late, 0);
    EXPECT_GT(calls, 0) << "the handler was never reached: the test shows nothing";
}

// A checkout replacing the link's target removes it for a moment; a save that comes then makes
// the file where the link points and never puts a file in the link's place.
TEST(UserDefaults, aSaveWhileTheLinksTargetIsBrieflyMissingKeepsTheLink) {
    test::TempDir dir;
    fs::create_directories(dir / "dotfiles");
    const fs::path target = dir / "dotfiles" / "defaults.json";
    const fs::path file = dir / "defaults.json";
    std::ofstream(target) << "{}";
    fs::create_symlink(target, file);

    UserDefaults d(file);
    std::atomic<bool> stop{false};
    std::thread checkout([&] {
        const fs::path fresh = dir / "dotfiles" / "checkout.tmp";
        while (!stop) {
            ::unlink(target.c_str());
            std::ofstream(fresh) << "{\"settings.sourceLanguage\": \"en\"}";
            ::rename(fresh.c_str(), target.c_str());
        }
    });
    int replaced = 0;
    int failed = 0;
    for (int i = 0; i < 400; ++i) {
        d.set(static_cast<std::int64_t>(i), "settings.round");
        failed += !d.flush();
        replaced += !fs::is_symlink(file);
        if (!fs::is_symlink(file)) break;
    }
    stop = true;
    checkout.join();
    EXPECT_EQ(replaced, 0) << "the link was replaced by a file";
    EXPECT_EQ(failed, 0);

    d.set(std::int64_t{400}, "settings.round");
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(UserDefaults(file).integer("settings.round"), 400);
}

TEST(UserDefaults, aBrokenFileThatCannotBeMovedAsideIsReportedAndNeverOverwritten) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    std::ofstream(file, std::ios::binary) << "{\"settings.targetLanguage\": ";
    // Every place for a kept copy is taken by an older one, which is never replaced.
    std::vector<fs::path> kept;
    for (int copy = 1; copy <= UserDefaults::keptAsideCopies; ++copy) {
        kept.emplace_back(file.string() + ".corrupt" +
                          (copy == 1 ? std::string() : "-" + std::to_string(copy)));
        std::ofstream(kept.back()) << copy;
    }
    test::ScopedLogCapture log;
    {
        UserDefaults d(file);
        const std::string said = log.sink().allText();
        EXPECT_NE(said.find("无法解析"), std::string::npos) << said;
        EXPECT_NE(said.find("只保存在内存中"), std::string::npos) << said;
        EXPECT_EQ(said.find("已另存为"), std::string::npos) << "no move is claimed: " << said;
        int told = 0;
        d.setSaveFailureHandler([&](const UserDefaults::SaveFailure&) { ++told; });
        d.set("ja", "settings.targetLanguage");
        EXPECT_EQ(d.string("settings.targetLanguage"), "ja") << "the settings work in memory";
        EXPECT_FALSE(d.flush());
        d.set("en", "settings.targetLanguage");
        EXPECT_FALSE(d.flush());
        EXPECT_EQ(told, 1) << "the first change that cannot be saved is told, once";
        d.setSaveFailureHandler(nullptr);
    }
    EXPECT_EQ(readFile(file), "{\"settings.targetLanguage\": ") << "the user's bytes stay";
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(readFile(kept[i]), std::to_string(i + 1));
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
        d.set(std::string(1 << 20, 'b'), "padding");
        d.flush(); // never returns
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

TEST(UserDefaults, aWriterKilledDuringABurstAlwaysLeavesAWholeFile) {
    test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    std::mt19937 random(36);
    std::int64_t lastB = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults::Options options;
            options.coalescing = 1ms;
            UserDefaults d(file, options);
            for (std::int64_t i = d.integer("b") + 1;; ++i) {
                d.set(i, "a");
                d.set(std::string(static_cast<std::size_t>(i % 8192), 'x'), "padding");
                d.set(i, "b");
            }
        }
        // Once it has saved in this round, kill it wherever it is.
        const auto savedB = [&] {
            const auto parsed = boundedjson::parse(readFile(file), false);
            return parsed.is_object() && parsed.contains("b") && parsed["b"].is_number_integer()
                       ? parsed["b"].get<std::int64_t>()
                       : std::int64_t{0};
        };
        for (int i = 0; i < 10'000 && savedB() <= lastB; ++i)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5'000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        ASSERT_TRUE(fs::exists(file));
        const auto parsed = boundedjson::parse(readFile(file), false);
        ASSERT_TRUE(parsed.is_object()) << "the file is whole";
        UserDefaults after(file);
        EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
        // Each save is one moment of the store: "b" trails "a" by at most its own write.
        const std::int64_t a = after.integer("a"), b = after.integer("b");
        EXPECT_TRUE(a == b || a == b + 1) << a << " " << b;
        EXPECT_GT(b, lastB) << "the child saved in this round";
        lastB = b;
    }
}

TEST(UserDefaults, writersFlushesAndReadersRacingLoseNoWrite) {
    // Thousands of rounds, on a memory file system where there is one: the race is between
    // threads, not with the disk.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path folder = base / ("quillora-defaults-stress-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "defaults.json";
    constexpr int rounds = 2000, writers = 4, keys = 5;
    for (int round = 0; round < rounds; ++round) {
        {
            UserDefaults::Options options;
            options.coalescing = std::chrono::milliseconds(round % 2);
            UserDefaults d(file, options);
            std::atomic<int> observed{0};
            auto observation = d.observe({}, [&](const std::string&) { ++observed; });
            std::atomic<bool> done{false};
            std::thread flusher([&] {
                while (!done) {
                    d.flush();
                    std::this_thread::yield();
                }
            });
            std::thread reader([&] {
                while (!done) {
                    (void)d.persistentDomain();
                    std::this_thread::yield();
                }
            });
            std::vector<std::thread> threads;
            for (int t = 0; t < writers; ++t)
                threads.emplace_back([&d, t, round] {
                    for (int k = 0; k < keys; ++k)
                        d.set(round, "w" + std::to_string(t) + "." + std::to_string(k));
                });
            for (auto& t : threads)
                t.join();
            done = true;
            flusher.join();
            reader.join();
            ASSERT_EQ(observed, writers * keys);
            if (round % 3 == 0) {
                ASSERT_TRUE(d.flush());
            }
        } // the rest is saved on the way out
        const auto stored = UserDefaults(file).persistentDomain();
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(writers * keys)) << "round " << round;
        for (const auto& [key, value] : stored)
            ASSERT_EQ(value, DefaultsValue(round)) << key << " in round " << round;
    }
    fs::remove_all(folder);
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

// A save through a link to a regular file replaces that file, and one through a link to nothing
// makes the file where it points. A link in a loop or to what is not a regular file is not
// saved through: the save fails, and neither the link nor what it names is touched.
TEST(AtomicFile, savesGoThroughLinksAndNeverReplaceOne) {
    test::TempDir dir;
    const fs::path target = dir.path() / "elsewhere" / "real.json";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old";
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path linksTo;
        bool saved;
    };
    const Case cases[] = {
        {"a regular file", target, true},
        {"nothing", dir.path() / "elsewhere" / "gone.json", true},
        {"itself", dir.path() / "loop.json", false},
        {"a named pipe", pipe, false},
        {"a device", "/dev/null", false},
        {"a folder", target.parent_path(), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path file = dir.path() / "loop.json";
        fs::remove(file);
        fs::create_symlink(k.linksTo, file);
        if (k.saved) {
            ASSERT_NO_THROW(writeFileAtomically(file, k.what));
            EXPECT_EQ(readFile(k.linksTo), k.what);
        } else {
            EXPECT_THROW(writeFileAtomically(file, k.what), FileError);
        }
        EXPECT_TRUE(fs::is_symlink(file)) << "the link is never replaced";
        EXPECT_EQ(fs::read_symlink(file), k.linksTo);
    }
    EXPECT_EQ(readFile(target), "a regular file");
    EXPECT_TRUE(fs::is_fifo(pipe));
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        leftovers += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
}

// A file the user made readable to others (or anything else) stays so after a save, directly or
// through a link; a new file is private.
TEST(AtomicFile, aSavedFileKeepsItsOwnPermissions) {
    test::TempDir dir;
    const fs::path shared = dir.path() / "shared.json";
    std::ofstream(shared) << "old";
    fs::permissions(shared, fs::perms(0644));
    const fs::path link = dir.path() / "link.json";
    const fs::path linked = dir.path() / "linked.json";
    std::ofstream(linked) << "old";
    fs::permissions(linked, fs::perms(0640));
    fs::create_symlink(linked, link);

    writeFileAtomically(shared, "new");
    writeFileAtomically(link, "new");
    writeFileAtomically(dir.path() / "fresh.json", "new");
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::status(linked).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(fs::status(dir.path() / "fresh.json").permissions() & fs::perms::all,
              fs::perms(0600));
    EXPECT_EQ(readFile(link), "new");
}

// The lock that keeps a live save's temporary from another process's clean-up holds beside a
// link's target too, where that temporary lies.
TEST(AtomicFile, aCleanUpThroughALinkLeavesTheLiveTemporaryBesideTheTarget) {
    test::TempDir dir;
    const fs::path target = dir.path() / "dotfiles" / "defaults.json";
    fs::create_directories(target.parent_path());
    writeFileAtomically(target, "old");
    const fs::path file = dir.path() / "defaults.json";
    fs::create_symlink(target, file);
    AtomicWriteOptions options;
    options.beforeRename = [&] { removeStaleAtomicWriteTemporaries(file); };
    EXPECT_NO_THROW(writeFileAtomically(file, "new", options));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_TRUE(fs::is_symlink(file));
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        leftovers += e.path() != target;
    EXPECT_EQ(leftovers, 0);
}

// Another process opening the same settings (a smoke run beside the program) clears away what a
// killed writer left, never the temporary of a save still in flight.
TEST(AtomicFile, aCleanUpDuringASaveLeavesItsTemporaryAndTheSaveLands) {
    test::TempDir dir;
    const fs::path file = dir.path() / "defaults.json";
    writeFileAtomically(file, "old");
    const fs::path dead = dir.path() / ".defaults.json.tmp-dead00";
    std::ofstream(dead) << "half";
    AtomicWriteOptions options;
    options.beforeRename = [&] { removeStaleAtomicWriteTemporaries(file); };
    EXPECT_NO_THROW(writeFileAtomically(file, "new", options));
    EXPECT_EQ(readFile(file), "new");
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        leftovers += e.path() != file;
    EXPECT_EQ(leftovers, 0) << "the dead writer's temporary is gone, the live one was renamed";
}
