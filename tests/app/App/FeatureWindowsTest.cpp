/*
 * Opens the history, vocabulary and model market windows through one FeatureWindows object and
 * checks their identity and their stay-on-top flag. The fixture builds the stores, the download
 * and install objects and the clipboard, then hands FeatureWindows pointers to them, so they have
 * to outlive it. The test pins and unpins a real main window through the hooks given to its
 * content. Each opening reads the pin state at that moment, so the order of pinning, closing and
 * opening decides what is expected.
 */
#include "app/App/FeatureWindows.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using app::FeatureWindows;
using test::pumpUntil;

namespace {

class FeatureWindowsTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // After a skip the pointers stay empty, and resetting them in TearDown does nothing.
        if (IsSkipped()) return;
        clipboard = std::make_unique<test::ProgramClipboard>();
        app::ModelDownloadManager::Options options;
        options.modelsDirectory = dir / "Models";
        downloads = std::make_unique<app::ModelDownloadManager>(std::move(options));
        // Takes the download manager by reference, so it is made after it and released before it.
        installs = std::make_unique<app::ModelInstallStore>(defaults, *downloads,
                                                            NotificationHub::shared());
        FeatureWindows::Dependencies deps;
        deps.settings = &settings;
        deps.clipboard = &clipboard->writer;
        deps.historyStore = &history;
        deps.vocabularyStore = &vocabulary;
        deps.modelMarket.settings = &settings;
        deps.modelMarket.installs = installs.get();
        deps.modelMarket.downloads = downloads.get();
        deps.modelMarket.notifications = &NotificationHub::shared();
        deps.modelMarket.activeModel = [] { return std::optional<ModelSpec>(); };
        // A fixed profile keeps the market window independent of the machine the test runs on.
        deps.modelMarket.profile = [] { return HardwareProfile{"Test CPU", 16, true}; };
        deps.modelMarket.languagePacks = &prompter;
        deps.modelMarket.clipboard = &clipboard->writer;
        windows = std::make_unique<FeatureWindows>(std::move(deps));
    }
    void TearDown() override {
        // Released first, since it holds pointers into the objects released after it.
        windows.reset();
        installs.reset();
        downloads.reset();
        clipboard.reset();
    }

    // Declared first, so the folder is removed only after the settings and the two databases
    // inside it are destroyed.
    test::TempDir dir{"quillora-feature-windows"};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    HistoryStore history{(dir / "history.sqlite").string()};
    VocabularyStore vocabulary{(dir / "vocabulary.sqlite").string()};
    SystemLanguagePackPrompter prompter{defaults};
    std::unique_ptr<test::ProgramClipboard> clipboard;
    std::unique_ptr<app::ModelDownloadManager> downloads;
    std::unique_ptr<app::ModelInstallStore> installs;
    std::unique_ptr<FeatureWindows> windows;
};

// What the tray, the bus and the other windows open: one window each for the process, which
// opens above the main window while that is pinned (decided at each opening, not later).
TEST_F(FeatureWindowsTest, eachWindowIsMadeOnceAndOpensAboveAPinnedMainWindow) {
    app::MainWindowController::ContentHooks hooks;
    app::MainWindowController main(defaults, [&](app::MainWindowController::ContentHooks h) {
        // Kept so that the test can report a pin change itself, without a pin button in the
        // content.
        hooks = std::move(h);
        return new QWidget;
    });
    main.show();

    struct Case {
        const char* name;
        std::function<void()> open;
        // A function rather than a pointer, because the window is looked up only after `open` has
        // run.
        std::function<QWidget*()> window;
    };
    FeatureWindows* w = windows.get();
    const std::vector<Case> cases = {
        {"history", [w] { w->openHistory(); }, [w] { return w->history()->window(); }},
        {"vocabulary", [w] { w->openVocabulary(); }, [w] { return w->vocabulary()->window(); }},
        {"model market", [w] { w->openModelMarket(); }, [w] { return w->modelMarket()->window(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts unpinned, whatever the one before it did.
        hooks.onPinChanged(false);
        c.open();
        QWidget* first = c.window();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return first->isVisible(); }));
        EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        hooks.onPinChanged(true);
        EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            << "pinning later leaves an open window where it is";
        first->close();
        // Reopening after the close has to bring back the same widget, now with the flag, since
        // the main window was pinned in between.
        c.open();
        EXPECT_EQ(c.window(), first) << "the same window, kept";
        EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(pumpUntil([&] { return first->isVisible(); }));

        hooks.onPinChanged(false);
        // This time the window is still open, so opening it again must also take the flag away. Qt
        // hides a widget when its window flags change, which is why its visibility is checked once
        // more.
        c.open();
        EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(first->isVisible());
        first->close();
    }
    main.close();
}

} // namespace
