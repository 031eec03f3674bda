// The command-line smoke runs of the real program: what they print on stdout and the status
// they end with, with no model, with a tiny random-weight model installed or placed by hand,
// and through the on-device translator (real Apertium) while another instance holds the
// program's bus name.

#include "app/App/SmokeCommandLine.hpp"
#include "app/App/SingleInstance.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/ModelRepoManifest.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/platform/llm/template/RunawayTemplates.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace quillora;
using app::SmokeCommandLine;
using Mode = SmokeCommandLine::Request::Mode;

namespace {

// How one run of the program ended. The status stays -1 when the run did not start, did not end in
// time or crashed, and so cannot be mistaken for an exit code, which is never negative.
struct Finished {
    int status = -1;
    std::string out;
    std::string log;
};

// Each test has its own home folder. The helpers here write models and defaults into it, and run()
// points the program's environment at the same places, so the paths on both sides must agree.
class SmokeCommandLineTest : public test::DisplayTestSuite {
protected:
    std::filesystem::path dataHome() const { return home.path() / "data"; }
    // The folder in which the program looks for this model's weights once run() has set
    // XDG_DATA_HOME to dataHome().
    std::filesystem::path modelFolder(const ModelSpec& model) const {
        return dataHome() / "Quillora" / "Models" / model.id;
    }

    // The program with these arguments and its own data folders, run to its end; `session`
    // sets (or, with an empty value, removes) further environment variables.
    // `addressSpace` (bytes, 0 for none) caps the program's address space.
    Finished run(const QStringList& arguments,
                 const std::vector<std::pair<QString, QString>>& session = {},
                 std::size_t addressSpace = 0) {
        // Starts the built binary as a separate process and blocks until it ends. A run that fails
        // to start or to finish is recorded as a test failure here, and the caller gets the
        // default result with status -1.
        QProcess process;
        // The modifier runs in the child after the fork and before the program is loaded, so the
        // cap never applies to the test process itself.
        if (addressSpace)
            process.setChildProcessModifier([addressSpace] {
                rlimit cap{};
                // The hard limit is lowered along with the soft one, so an ordinary process cannot
                // raise its own cap again.
                cap.rlim_cur = cap.rlim_max = addressSpace;
                setrlimit(RLIMIT_AS, &cap);
            });
        // The order matters: the test's own environment first, then the session changes, then the
        // folders. Set last, the folders always point into the temporary home, whatever the
        // session asks for.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : session)
            value.isEmpty() ? env.remove(name) : env.insert(name, value);
        const auto set = [&](const char* name, const std::filesystem::path& path) {
            env.insert(name, QString::fromStdString(path.string()));
        };
        set("HOME", home.path());
        set("XDG_CONFIG_HOME", home.path() / "config");
        set("XDG_DATA_HOME", dataHome());
        set("XDG_STATE_HOME", home.path() / "state");
        set("XDG_CACHE_HOME", home.path() / "cache");
        process.setProcessEnvironment(env);
        process.start(QUILLORA_BINARY, arguments);
        Finished finished;
        // Allows five seconds to start and a minute to finish.
        if (!process.waitForStarted(5000) || !process.waitForFinished(60000)) {
            // The process is killed and then waited for, so it is not still running when the
            // QProcess object is destroyed.
            process.kill();
            process.waitForFinished(5000);
            ADD_FAILURE() << "the run did not end; it wrote:\n"
                          << process.readAllStandardOutput().left(2000).toStdString();
            return finished;
        }
        // An exit code means something only after a normal exit; a crash is reported as -1.
        finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // The two streams are kept apart because the tests match the whole of stdout, while log
        // lines on stderr may vary.
        finished.out = process.readAllStandardOutput().toStdString();
        finished.log = process.readAllStandardError().toStdString();
        return finished;
    }

    // A tiny random-weight model in the catalogue model's folder; `installed` also records it
    // as the model market does, with the manifest a finished download leaves.
    void placeTinyModel(const ModelSpec& model, bool installed) {
        // Writes the weights first and returns there for a model placed by hand. For an installed
        // one it then lists the files, writes the manifest and records the id in the defaults, in
        // that order.
        const auto folder = modelFolder(model);
        test::TinyModelOptions options;
        options.type = test::TinyModelType::qwen3;
        // As small as the format allows: random weights rarely choose the end token, so a run
        // generates up to the context limit.
        options.hiddenSize = 64;
        // The sizes have to fit together: 2 heads of 32 make up the hidden size of 64, and the
        // single key/value head is shared by both.
        options.intermediateSize = 128;
        options.layers = 1;
        options.heads = 2;
        options.kvHeads = 1;
        options.headDim = 32;
        writeTinyModel(folder, options);
        if (!installed) return;
        std::vector<ModelRepoManifest::LocalEntry> files;
        // The files are collected before the manifest is written, so in a fresh folder the
        // manifest does not list itself.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(
                {entry.path().filename().string(), static_cast<std::int64_t>(entry.file_size())});
        std::ofstream(folder / "manifest.json") << ModelRepoManifest::localManifestJSON(
            model.repoID.value_or(""), "huggingFace", files);
        UserDefaults defaults(home.path() / "config" / "quillora" / "defaults.json");
        // This replaces the whole list. After two calls only the second model is recorded, so a
        // test that needs both must write the list again.
        defaults.set(DefaultsValue(std::vector<std::string>{model.id}), "models.installed");
    }

    test::TempDir home;
};

// "1.23s": every time of a report line.
const std::string secondsPattern = R"(\d+\.\d{2}s)";

} // namespace

// Checks the parsing alone, without starting the program. The first word of each list is the
// program's name, and a result of nullopt means that no smoke run was asked for.
TEST(SmokeCommandLineArguments, theFirstFlagInOrderWinsAndTakesTheWordsAfterIt) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<SmokeCommandLine::Request> expected;
    };
    // Each expected request is the mode, the text and the target language. The intent flag takes
    // its first word as the language and joins the rest with spaces, so "es Good morning" gives
    // the text "Good morning" and the language "es". The other two flags join all their words and
    // leave the language empty. Without words, each mode falls back to its own sample sentence.
    const std::vector<Case> cases = {
        {{"quillora"}, std::nullopt},
        {{"quillora", "quillora://translate?text=hi"}, std::nullopt},
        {{"quillora", "--intent-smoke"}, {{Mode::intent, "Hello, world.", "zh-Hans"}}},
        {{"quillora", "--intent-smoke", "en"}, {{Mode::intent, "Hello, world.", "en"}}},
        {{"quillora", "--intent-smoke", "es", "Good", "morning"},
         {{Mode::intent, "Good morning", "es"}}},
        {{"quillora", "--action-smoke"},
         {{Mode::action, "I has went to the store yesterday for buy some milks.", ""}}},
        {{"quillora", "--llm-smoke"},
         {{Mode::llm, "The quick brown fox jumps over the lazy dog.", ""}}},
        {{"quillora", "--llm-smoke", "a", "-b", "c"}, {{Mode::llm, "a -b c", ""}}},
        // Intent before action before llm, wherever they stand.
        {{"quillora", "--llm-smoke", "x", "--action-smoke", "y"}, {{Mode::action, "y", ""}}},
        {{"quillora", "--action-smoke", "--intent-smoke", "fr"},
         {{Mode::intent, "Hello, world.", "fr"}}},
        // The first occurrence of a flag counts.
        {{"quillora", "--llm-smoke", "one", "--llm-smoke", "two"},
         {{Mode::llm, "one --llm-smoke two", ""}}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments)
            joined += a + " ";
        EXPECT_EQ(SmokeCommandLine::requested(c.arguments), c.expected) << joined;
    }
}

TEST_F(SmokeCommandLineTest, withoutAReadyModelTheModelRunsSayWhereWeightsGoAndEndWithTwo) {
    struct Case {
        const char* flag;
        std::string line;
    };
    // The data folder lies inside the home folder given to the program, which is why the path is
    // expected in its short form, beginning with ~/data.
    const std::vector<Case> cases = {
        {"--llm-smoke",
         "SMOKE_FAIL: 无已就绪模型。请先下载，或手动放置权重到 ~/data/Quillora/Models/<模型ID>/\n"},
        {"--action-smoke", "SMOKE_FAIL: 无已就绪模型\n"},
    };
    // A catalogue model that is recorded as installed but has no files is not ready.
    UserDefaults(home.path() / "config" / "quillora" / "defaults.json")
        .set(DefaultsValue(std::vector<std::string>{ModelCatalog::all()[0].id}),
             "models.installed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const Finished finished = run({c.flag});
        EXPECT_EQ(finished.status, SmokeCommandLine::noReadyModel) << finished.log;
        // The whole of stdout is compared, so one extra line would fail the test.
        EXPECT_EQ(finished.out, c.line);
    }
}

TEST_F(SmokeCommandLineTest, warnsAboutWaylandOnlyInAWaylandSession) {
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QString>> session;
        bool warns;
    };
    // An empty value makes run() remove the variable. This keeps the desktop on which the tests
    // happen to run from deciding the outcome.
    const std::vector<Case> cases = {
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}, false},
        {"terminal without a display",
         {{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
         false},
        {"Wayland session",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Finished finished = run({"--llm-smoke"}, c.session);
        // No model is placed, so each run ends with the same status whatever the session is; only
        // the log may differ.
        EXPECT_EQ(finished.status, SmokeCommandLine::noReadyModel) << finished.log;
        EXPECT_EQ(finished.log.find("Wayland") != std::string::npos, c.warns) << finished.log;
    }
}

TEST_F(SmokeCommandLineTest, theModelRunStreamsColdThenResidentWithAnInstalledModel) {
    const ModelSpec& model = ModelCatalog::all()[0];
    placeTinyModel(model, true);
    const Finished finished = run({"--llm-smoke", "Hello", "there"});
    ASSERT_EQ(finished.status, SmokeCommandLine::passed) << finished.out << finished.log;
    // The dots in the model's id are escaped to match literally. The middle part is [\s\S]*
    // because a plain dot does not match a line break and the generated text may span lines. A
    // chunk count must start with 1 to 9, so a run that streamed nothing fails.
    const std::regex report(
        "SMOKE model=" + std::regex_replace(model.id, std::regex(R"([.])"), R"(\.)") +
        " dir=" + modelFolder(model).string() + "\n[\\s\\S]*\nSMOKE_OK ttft=" + secondsPattern +
        " total=" + secondsPattern +
        " chunks=[1-9]\\d*（冷，含模型加载）\nSMOKE_RESIDENT ttft=" + secondsPattern +
        " total=" + secondsPattern + " chunks=[1-9]\\d*（常驻，DoD 口径 ≤0\\.6s）\n");
    EXPECT_TRUE(std::regex_match(finished.out, report)) << finished.out;
}

// A model folder whose chat template would run for hours or build gigabytes: the run ends at
// once with the template's load error, within a 3 GiB address space.
TEST_F(SmokeCommandLineTest, theModelRunEndsWithTheLoadErrorOfARunawayChatTemplate) {
    const ModelSpec& model = ModelCatalog::all()[0];
    // Two of the shared templates are enough here, and they are picked by name: renaming them in
    // the shared list would leave this loop with nothing to run.
    for (const auto& runaway : test::runawayTemplates()) {
        if (runaway.name != "join of a long string repeated" && runaway.name != "sort in a loop")
            continue;
        SCOPED_TRACE(runaway.name);
        placeTinyModel(model, false); // placed by hand: its files are not checked against a list
        const auto configPath = modelFolder(model) / "tokenizer_config.json";
        // The temporary input stream is closed when this statement ends, before the same file is
        // opened again for writing and emptied.
        nlohmann::json config = nlohmann::json::parse(std::ifstream(configPath));
        config["chat_template"] = runaway.source;
        std::ofstream(configPath) << config.dump(2);
        // The braces make the shifted value a size_t: 3 << 30 is 3,221,225,472, which does not fit
        // in a 32-bit int.
        const Finished finished = run({"--llm-smoke"}, {}, std::size_t{3} << 30);
        EXPECT_EQ(finished.status, SmokeCommandLine::failed) << finished.out << finished.log;
        // The line break in front requires the failure to start a line of its own, after earlier
        // output.
        EXPECT_NE(finished.out.find("\nSMOKE_FAIL: 聊天模板渲染失败"), std::string::npos)
            << finished.out;
        EXPECT_NE(finished.out.find(runaway.mentions), std::string::npos) << finished.out;
    }
}

TEST_F(SmokeCommandLineTest, theRunsTakeTheFirstReadyModelInCatalogueOrderNotThePreferredOne) {
    const ModelSpec& first = ModelCatalog::all()[0];
    const ModelSpec& preferred = ModelCatalog::all()[1];
    // The preferred model is placed first, so the order in which the folders were made does not
    // favour the expected one.
    placeTinyModel(preferred, true);
    placeTinyModel(first, true);
    {
        UserDefaults defaults(home.path() / "config" / "quillora" / "defaults.json");
        // Each placeTinyModel call left only its own id in the list, so both are written again
        // here. The preferred one comes first, which rules out the recorded order as the reason
        // for the choice.
        defaults.set(DefaultsValue(std::vector<std::string>{preferred.id, first.id}),
                     "models.installed");
        defaults.set(DefaultsValue(preferred.id), "settings.preferredLocalModelID");
    }
    const Finished finished = run({"--llm-smoke", "Hi"});
    ASSERT_EQ(finished.status, SmokeCommandLine::passed) << finished.out << finished.log;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The " dir=" at the end keeps a longer id that begins the same way from passing.
    EXPECT_EQ(finished.out.rfind("SMOKE model=" + first.id + " dir=", 0), 0u) << finished.out;
}

TEST_F(SmokeCommandLineTest, theActionRunUsesWeightsPlacedByHandAndStreamsTheGrammarAction) {
    // Uses the second catalogue model, so the run has to go past the first, which has no files.
    const ModelSpec& model = ModelCatalog::all()[1];
    placeTinyModel(model,
                   false); // no manifest, not recorded: only its config.json says it is there
    const Finished finished = run({"--action-smoke"});
    ASSERT_EQ(finished.status, SmokeCommandLine::passed) << finished.out << finished.log;
    const std::regex report("ACTION_SMOKE action=builtin\\.grammar model=" +
                            std::regex_replace(model.id, std::regex(R"([.])"), R"(\.)") +
                            "\n[\\s\\S]*\nACTION_SMOKE_OK total=" + secondsPattern +
                            " chunks=[1-9]\\d*\n");
    EXPECT_TRUE(std::regex_match(finished.out, report)) << finished.out;
}

TEST_F(SmokeCommandLineTest,
       theIntentRunTranslatesOnDeviceWhileTheProgramRunsAndReportsAMissingPair) {
    // The test needs a real session bus and an installed language pair. Without either it is
    // skipped, because the result would depend on the machine.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    platform::ApertiumTranslator apertium;
    if (apertium.availability("en", "es").status != SystemLanguageAvailability::Status::installed)
        GTEST_SKIP() << "apertium-en-es is not installed";
    // The running program holds the bus name; the run must not hand over to it.
    app::SingleInstance running(nullptr);
    // If some other process already held the name, the runs below would not show what this test is
    // about, so it stops here.
    ASSERT_EQ(running.claim({}), app::SingleInstance::Role::first);

    // The words after the language are joined with a space, so the program translates "Hello,
    // world.", the text looked up in the history below.
    const Finished translated = run({"--intent-smoke", "es", "Hello,", "world."});
    EXPECT_EQ(translated.status, SmokeCommandLine::passed) << translated.out << translated.log;
    // The pattern must cover the entire output: the engine line, then one line containing "mundo".
    // The dot does not match a line break, so a translation over several lines would fail.
    EXPECT_TRUE(std::regex_match(translated.out,
                                 std::regex("INTENT_SMOKE_OK engine=本地 · 系统翻译\n.*mundo.*\n")))
        << translated.out;
    // Like any translation of the program, it is in the history.
    HistoryStore history((dataHome() / "Quillora" / "history.sqlite").string());
    auto rows = history.recent(10);
    // Asks for up to ten rows and expects one, so a translation recorded twice would show. The
    // assertion also protects the access to rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sourceText, "Hello, world.");
    EXPECT_EQ(rows[0].targetLanguage, "es");

    const auto missing = apertium.availability("en", "ja");
    // Which refusal is expected depends on the machine: a pair that is supported but not installed
    // names its package, otherwise the message says that the direction is unsupported.
    const std::string message =
        missing.status == SystemLanguageAvailability::Status::supported
            ? SystemTranslationError::packNotInstalledMessage(missing.package)
            : SystemTranslationError::unsupportedDirectionMessage();
    const Finished refused = run({"--intent-smoke", "ja", "Good", "morning."});
    EXPECT_EQ(refused.status, SmokeCommandLine::failed) << refused.log;
    EXPECT_EQ(refused.out, "INTENT_SMOKE_FAIL: " + message + "\n");
}
