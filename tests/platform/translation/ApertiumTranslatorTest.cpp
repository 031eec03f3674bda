// The on-device translator against the real Apertium of this machine (apertium and
// apertium-eng-spa installed; no other pair). Each pipeline start costs about 0.3 s, so the
// suite shares one translator wherever a test does not need a fresh one.
#include "platform/translation/ApertiumTranslator.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace quillora;
using namespace quillora::platform;
using namespace std::chrono_literals;

namespace {

// Holds one translator for the whole suite, made before its first test and deleted after its last.
// A pipeline started by one test is still there for the next, so these tests must not expect a
// fresh translator; those that kill, cancel or use other folders build their own.
class ApertiumTranslatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translator = new ApertiumTranslator(); }
    static void TearDownTestSuite() {
        delete translator;
        translator = nullptr;
    }
    static ApertiumTranslator* translator;
};
ApertiumTranslator* ApertiumTranslatorTest::translator = nullptr;

// Processes of `group` that are still running (zombies left to init do not count).
int livingMembers(pid_t group) {
    int living = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries that are not processes, such as /proc/meminfo, have no stat file below them, and
        // a process can exit between the listing and this open. In both cases getline fails and
        // the entry is skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the bracket and the space after it: "42 (a b) S 1 40" leaves "S 1 40", so state is
        // S, parent 1 and pgrp 40.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent, pgrp;
        rest >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') ++living;
    }
    return living;
}

// Signals take effect after the call that sends them, so this polls instead of looking once. The
// count comes before the deadline check, so even a zero timeout looks at least once.
bool groupGone(pid_t group, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (livingMembers(group) > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The empty last argument is a stop token that can never be triggered, so these requests cannot be
// cancelled.
std::string translateEnEs(ApertiumTranslator& t, const std::string& text) {
    return t.translate(text, std::string("en"), std::string("es"), {});
}

} // namespace

TEST_F(ApertiumTranslatorTest, translatesEnglishToSpanishThroughTheInstalledPair) {
    EXPECT_EQ(translateEnEs(*translator, "I have a dog."), "Tengo un perro.")
        << "the leading space is trimmed";
    // Unknown words come back without Apertium's marks.
    EXPECT_EQ(translateEnEs(*translator, "The cat is sleeping on the warm windowsill."),
              "El gato está durmiendo en el tibio windowsill.");
    EXPECT_EQ(translator->translate("El gato es negro.", std::string("es"), std::string("en"), {}),
              "The cat is black.");
}

TEST_F(ApertiumTranslatorTest, onePipelineServesManyRequestsAndKeepsTheSpecialCharacters) {
    // Starts the pipeline ahead of any text, so that its process group can be noted here and
    // compared after all the requests below.
    translator->prepare("en", "es", {});
    auto group = translator->pipelineProcessGroup("en", "es");
    ASSERT_TRUE(group);

    // Apertium gives these characters a meaning in its own stream format. Counting each one in
    // source and answer shows both losses and leftovers: the source has one '*', so a second one
    // would be an unknown-word mark that was not removed.
    const std::string special = "Price [1] ^2 $5 @home a/b c\\d <tag> {x} #hash *star";
    std::string answer = translateEnEs(*translator, special);
    for (char c : std::string("[]^$@/\\<>{}#*")) {
        EXPECT_EQ(std::count(answer.begin(), answer.end(), c),
                  std::count(special.begin(), special.end(), c))
            << "character " << c << " in: " << answer;
    }
    EXPECT_NE(answer.find("Precio [1] ^2 $5"), std::string::npos) << answer;

    // A NUL inside the text is our frame delimiter: it must not split the answer in two.
    EXPECT_EQ(translateEnEs(*translator, std::string("I have\0 a dog.", 14)), "Tengo un perro.");
    // Leading spaces and line breaks of the input must survive. The expected second line also
    // starts with a space that the input lacks, unlike the one-line answers, whose leading space
    // is trimmed.
    EXPECT_EQ(translateEnEs(*translator, "  Hello friend.\nI have a dog.\n"),
              "  Hola Amigo.\n Tengo un perro.\n");
    EXPECT_EQ(translateEnEs(*translator, ""), "");
    // ASSERT stops at the first wrong answer, since answers that slipped out of step with their
    // requests would fail every later round too.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(translateEnEs(*translator, "I have a dog."), "Tengo un perro.");

    // An unchanged group shows that none of the requests above, the NUL and the empty text
    // included, cost a restart.
    EXPECT_EQ(translator->pipelineProcessGroup("en", "es"), group) << "the pipeline was replaced";
}

TEST_F(ApertiumTranslatorTest, tellsInstalledPackagedAndUnknownDirectionsApart) {
    using Status = SystemLanguageAvailability::Status;
    // The outcome depends on the pair, not on each language alone: fr and en both occur in usable
    // pairs, yet en to fr is unsupported. Both directions of a pair name the same package, and a
    // region such as en-US falls back to its language.
    const std::tuple<const char*, const char*, SystemLanguageAvailability> cases[] = {
        {"en", "es", SystemLanguageAvailability::installed()},
        {"es", "en", SystemLanguageAvailability::installed()},
        {"en-US", "es", SystemLanguageAvailability::installed()},
        {"fr", "es", SystemLanguageAvailability::supported("apertium-fr-es")},
        {"es", "fr", SystemLanguageAvailability::supported("apertium-fr-es")},
        {"en", "fr", SystemLanguageAvailability::unsupported()},
        {"en", "zh-Hans", SystemLanguageAvailability::unsupported()},
        {"ja", "en", SystemLanguageAvailability::unsupported()},
        {"ko", "en", SystemLanguageAvailability::unsupported()},
        {"de", "en", SystemLanguageAvailability::unsupported()},
        {"en", "en", SystemLanguageAvailability::unsupported()},
    };
    for (const auto& [source, target, expected] : cases)
        EXPECT_EQ(translator->availability(source, target), expected) << source << "→" << target;

    auto installed = translator->installedDirections();
    EXPECT_NE(std::find(installed.begin(), installed.end(), SystemLanguageDirection{"en", "es"}),
              installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), SystemLanguageDirection{"es", "en"}),
              installed.end());
    EXPECT_EQ(std::count(installed.begin(), installed.end(), SystemLanguageDirection{"es", "en"}),
              1)
        << "the US variant is the same direction";

    // Supported means installable but not yet installed, so en to es must be absent here, and each
    // listed direction must get the same status from availability.
    auto supported = translator->supportedDirections();
    EXPECT_NE(std::find(supported.begin(), supported.end(), SystemLanguageDirection{"fr", "es"}),
              supported.end());
    EXPECT_EQ(std::find(supported.begin(), supported.end(), SystemLanguageDirection{"en", "es"}),
              supported.end());
    for (const auto& d : supported)
        EXPECT_EQ(translator->availability(d.source, d.target).status, Status::supported);
}

TEST_F(ApertiumTranslatorTest, directionsThatAreNotInstalledFailAtOnceWithTheirWording) {
    // A call that returns normally reaches ADD_FAILURE, which records the failure without
    // throwing, so the catch does not see it. An exception of another type passes through and
    // fails the test in GoogleTest.
    auto expectFailure = [](auto call, SystemTranslationError::Kind kind,
                            const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "expected: " << message;
        } catch (const SystemTranslationError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.message(), message);
        }
    };
    const std::string unsupported = "本地系统翻译不支持该语言方向——请换目标语言或切换引擎";
    const std::string install =
        "所需语言包未安装——请先安装 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）";
    using Kind = SystemTranslationError::Kind;

    // The lambdas capture nothing because translator is a static member of the fixture.
    expectFailure([] { translator->translate("Hello", std::string("en"), std::string("fr"), {}); },
                  Kind::unsupportedDirection, unsupported);
    expectFailure(
        [] { translator->translate("Hello", std::string("en"), std::string("zh-Hans"), {}); },
        Kind::unsupportedDirection, unsupported);
    // Without a source language no pair can be chosen, and the caller gets the same error as for
    // an unknown direction.
    expectFailure([] { translator->translate("Hello", std::nullopt, std::string("es"), {}); },
                  Kind::unsupportedDirection, unsupported);
    expectFailure(
        [] { translator->translate("Bonjour", std::string("fr"), std::string("es"), {}); },
        Kind::packNotInstalled, install);
    // prepare refuses with the same error as translate, and neither refusal may leave a pipeline
    // behind.
    expectFailure([] { translator->prepare("fr", "es", {}); }, Kind::packNotInstalled, install);
    EXPECT_FALSE(translator->pipelineProcessGroup("fr", "es"));
}

TEST(ApertiumPipelineLifecycle, aKilledPipelineIsStartedAgainByTheNextRequest) {
    ApertiumTranslator translator;
    EXPECT_EQ(translateEnEs(translator, "I have a dog."), "Tengo un perro.");
    auto group = translator.pipelineProcessGroup("en", "es");
    ASSERT_TRUE(group);

    // The negative number addresses the whole process group, so all stages of the pipeline die and
    // not just its shell.
    ASSERT_EQ(::kill(-*group, SIGKILL), 0);
    siginfo_t info{};
    // Wait (without reaping) until the pipeline's shell is gone, as after a crash.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (true) {
        // With WNOHANG, waitid also returns 0 when nothing has exited yet; only si_pid tells the
        // cases apart, so it is cleared before each call. WNOWAIT leaves the exit status for the
        // translator to collect. The call needs the group's leader to be a child of this process.
        info.si_pid = 0;
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*group), &info, WEXITED | WNOHANG | WNOWAIT),
                  0);
        if (info.si_pid != 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(2ms);
    }

    EXPECT_EQ(translateEnEs(translator, "I have a dog."), "Tengo un perro.");
    auto restarted = translator.pipelineProcessGroup("en", "es");
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *group);
}

TEST(ApertiumPipelineLifecycle, cancellingARequestKillsItsPipelineAndTheNextRequestWorks) {
    ApertiumTranslator translator;
    // Must be declared before request, as translator is. If an ASSERT below leaves the test early,
    // the future from std::async waits for its task in its destructor, and the task still uses
    // both objects.
    std::stop_source stop;
    // The first request of a pipeline waits for the pair to load, so the stop lands mid-request.
    auto request = std::async(std::launch::async, [&] {
        return translator.translate("I have a dog.", std::string("en"), std::string("es"),
                                    stop.get_token());
    });
    std::optional<pid_t> group;
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // Waits until the request has registered its pipeline; a stop sent earlier could end the
    // request before there was any process to kill.
    while (!(group = translator.pipelineProcessGroup("en", "es"))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    stop.request_stop();
    // get rethrows in this thread what the request threw in its own.
    EXPECT_THROW(request.get(), CancellationError);
    // The translator must have forgotten the pipeline by the time the request ends, while its
    // processes get up to two seconds to disappear.
    EXPECT_FALSE(translator.pipelineProcessGroup("en", "es"));
    EXPECT_TRUE(groupGone(*group, 2s)) << "the pipeline's stages outlived the cancellation";

    EXPECT_EQ(translateEnEs(translator, "I have a dog."), "Tengo un perro.");
    // The group is noted before closing, because it is needed afterwards to look for survivors.
    auto next = translator.pipelineProcessGroup("en", "es");
    translator.closePipelines();
    ASSERT_TRUE(next);
    EXPECT_TRUE(groupGone(*next, 2s)) << "closing must kill the pipeline";
}

// One translator is asked again after each change to the folders, so an answer remembered from an
// earlier call would fail here. Only the folders are inspected; nothing is translated and the mode
// file's commands are not run.
TEST(ApertiumInstallation, readsWhatIsInstalledFromTheModesAndDataFolders) {
    test::TempDir modes("modes");
    test::TempDir data("data");
    ApertiumTranslator translator({modes.path(), data.path()});
    // No mode file and no package: the pair is one to install.
    EXPECT_EQ(translator.availability("en", "es"),
              SystemLanguageAvailability::supported("apertium-eng-spa"));
    // The package is there but provides no such mode: nothing to install, the direction is
    // simply not offered.
    std::filesystem::create_directory(data / "apertium-eng-spa");
    EXPECT_EQ(translator.availability("en", "es"), SystemLanguageAvailability::unsupported());
    // Its mode file appears: installed, found without restarting.
    std::ofstream(modes / "eng-spa.mode") << "lt-proc x | lt-proc -g y\n";
    EXPECT_EQ(translator.availability("en", "es"), SystemLanguageAvailability::installed());
    // The single file eng-spa.mode gives one direction, with its three-letter codes turned into en
    // and es; the reverse would need a mode file of its own.
    EXPECT_EQ(translator.installedDirections(),
              (std::vector<SystemLanguageDirection>{{"en", "es"}}));
}

TEST(ApertiumInstallation, aModeFileThatIsNoPipelineIsNeverStarted) {
    test::TempDir modes("modes");
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the translator is built.
    std::ofstream(modes / "eng-spa.mode") << "echo hacked\n";
    ApertiumTranslator translator({modes.path(), "/usr/share/apertium"});
    try {
        translator.translate("Hello", std::string("en"), std::string("es"), {});
        FAIL() << "expected the translator not to start";
    } catch (const SystemTranslationError& e) {
        // The file has the right name, so the direction counts as installed and the refusal comes
        // from its content: translatorFailed, not unsupportedDirection.
        EXPECT_EQ(e.kind(), SystemTranslationError::Kind::translatorFailed);
        EXPECT_EQ(e.message(), SystemTranslationError::translatorCouldNotStart().message());
    }
    EXPECT_FALSE(translator.pipelineProcessGroup("en", "es"));
}
