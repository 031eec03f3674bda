// The program's three stores in a data folder that cannot be written (a read-only mount, or a
// folder and files that their modes keep from being written): the container keeps each store,
// read-only, and the windows list what it holds.
#include "app/App/ViewModelFactory.hpp"
#include "app/UI/History/HistoryView.hpp"
#include "app/UI/History/HistoryViewModel.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "app/UI/Settings/GeneralSettingsView.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "app/UI/Settings/GlossaryTermList.hpp"
#include "app/UI/Settings/GlossaryTermModel.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/Vocabulary/VocabularyViewModel.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/UnwritableFiles.hpp"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

using namespace quillora;
using quillora::test::pumpUntil;

namespace {

class UnwritableStoresTest : public test::ContainerTest {
protected:
    // The three files in the data folder, as the program makes them: each opened by its store,
    // one entry added, closed.
    static void makeStoreFiles() {
        const auto folder = Paths::applicationSupportDir();
        std::filesystem::create_directories(folder);
        HistoryStore history((folder / HistoryStore::fileName).string());
        HistoryRecord record;
        record.sourceText = "hello";
        record.targetText = "你好";
        record.createdAt = std::chrono::system_clock::now();
        history.insert(record);
        VocabularyStore((folder / VocabularyStore::fileName).string())
            .recordLookup("serendipity", "意外发现", "zh-Hans");
        GlossaryStore((folder / GlossaryStore::fileName).string())
            .add({0, "kernel", "内核", "", 0});
    }

    // Opens the container over the data folder and expects every store present, read-only,
    // and shown: the glossary in its pane and in the prompts, the history and the vocabulary
    // in their windows. `name` names the captures.
    void expectStoresListed(const QString& name) {
        test::ScopedLogCapture log;
        makeContainer();
        ASSERT_NE(container->historyStore(), nullptr);
        ASSERT_NE(container->vocabularyStore(), nullptr);
        ASSERT_NE(container->glossaryStore(), nullptr);
        EXPECT_TRUE(container->storageFaults().empty());
        EXPECT_EQ(PromptContext::shared().snapshot().glossary,
                  (std::vector<GlossaryPair>{{"kernel", "内核"}}));

        auto* pane = openPane<app::GlossarySettingsView>(app::SettingsPage::glossary);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return pane->isVisible(); }));
        // The pane reads the glossary off the interface thread: its count comes with the answer.
        EXPECT_TRUE(pumpUntil([&] {
            return pane->countLabel()->text() == QString::fromUtf8("术语表（1）");
        })) << pane->countLabel()->text().toStdString();
        EXPECT_TRUE(pane->emptyLabel()->isHidden());
        ASSERT_EQ(pane->termList()->terms().rowCount(), 1);
        // An add is refused with the store's error, which the pane shows; nothing changes.
        pane->sourceInput()->insert(QStringLiteral("shell"));
        pane->targetInput()->insert(QString::fromUtf8("外壳"));
        pane->addButton()->click();
        EXPECT_TRUE(pumpUntil([&] { return !pane->addProblem()->isHidden(); }));
        EXPECT_EQ(pane->termList()->terms().rowCount(), 1);
        test::capture(container->settingsWindow().window(), name + QStringLiteral("-glossary"));

        container->windows().openHistory();
        app::HistoryWindowController* history = container->windows().history();
        ASSERT_NE(history, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return history->window()->isVisible(); }));
        ASSERT_EQ(history->viewModel()->records().size(), 1u);
        EXPECT_EQ(history->viewModel()->records().front().sourceText, "hello");
        EXPECT_EQ(history->view()->list()->model()->rowCount(), 1);
        test::capture(history->window(), name + QStringLiteral("-history"));

        container->windows().openVocabulary();
        app::VocabularyWindowController* vocabulary = container->windows().vocabulary();
        ASSERT_NE(vocabulary, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return vocabulary->window()->isVisible(); }));
        ASSERT_EQ(vocabulary->viewModel()->entries().size(), 1u);
        EXPECT_EQ(vocabulary->viewModel()->entries().front().word, "serendipity");
        EXPECT_EQ(vocabulary->view()->list()->model()->rowCount(), 1);

        // Gone, the container has ended every thread it started: all it logged is in.
        app::AppContainer::setShared(nullptr);
        container.reset();
        int told = 0;
        for (const auto& record : log.sink().records())
            if (record.message.find("本地存储只读") != std::string::npos) ++told;
        EXPECT_EQ(told, 3) << "once for each store, and no trim tried the history\n"
                           << log.sink().allText();
        EXPECT_EQ(log.sink().allText().find("本地存储初始化失败"), std::string::npos);
    }
};

} // namespace

// A data folder on a read-only mount, or on a full disk, made every store fail to open: the
// history, the vocabulary and the glossary were gone for the run (术语表（0）暂无术语, no terms in
// the prompts). They are kept, read-only, and listed as before; the start-up trim, which could
// only fail, is not started.
TEST_F(UnwritableStoresTest, storesThatCannotBeWrittenAreKeptAndListedAsBefore) {
    {
        SCOPED_TRACE("folder and files that their modes keep from being written");
        makeStoreFiles();
        const auto folder = Paths::applicationSupportDir();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            chmod(entry.path().c_str(), 0444);
        chmod(folder.c_str(), 0555);
        {
            // The stores open on this thread, as in the program.
            test::ModesBind modes;
            expectStoresListed(QStringLiteral("stores-read-only-folder"));
        }
        chmod(folder.c_str(), 0755);
    }
    {
        SCOPED_TRACE("read-only mount");
        test::SmallFileSystem disk;
        if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
        test::ScopedEnv data("XDG_DATA_HOME", disk.path().string());
        makeStoreFiles();
        ASSERT_TRUE(disk.remount(true));
        expectStoresListed(QStringLiteral("stores-read-only-mount"));
    }
}

// A data folder on a disk that was full at start and had room again seconds later: every store
// stayed read-only for the run, every history line and vocabulary record was refused, the
// glossary pane's own connection stored its adds while the prompts' connection kept its view of
// the file, and a persona change took the pane's terms out of the prompts again. While the disk
// is full the general pane says which stores keep no change, and a refused add says why; once
// it has room, each store writes its next change, and everything reads it back.
TEST_F(UnwritableStoresTest, storesOnADiskFullAtStartStoreTheirChangesOnceItHasRoom) {
    test::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    test::ScopedEnv data("XDG_DATA_HOME", disk.path().string());
    makeStoreFiles();
    ASSERT_TRUE(disk.fill());
    makeContainer();
    ASSERT_NE(container->historyStore(), nullptr);
    ASSERT_NE(container->vocabularyStore(), nullptr);
    ASSERT_NE(container->glossaryStore(), nullptr);
    const std::vector<std::string> allStores = {"历史记录", "生词本", "术语表"};
    EXPECT_EQ(container->readOnlyStores(), allStores);

    auto* general = openPane<app::GeneralSettingsView>(app::SettingsPage::general);
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return general->isVisible(); }));
    EXPECT_TRUE(general->readOnlyWarning()->isVisible());
    EXPECT_EQ(general->readOnlyStoresLabel()->text(),
              QString::fromUtf8("历史记录\n生词本\n术语表"));
    test::capture(container->settingsWindow().window(), QStringLiteral("stores-read-only-general"));

    auto* pane = openPane<app::GlossarySettingsView>(app::SettingsPage::glossary);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        return pane->countLabel()->text() == QString::fromUtf8("术语表（1）");
    })) << pane->countLabel()->text().toStdString();
    const auto addTerm = [&](const char* source, const char* target) {
        pane->sourceInput()->clear();
        pane->targetInput()->clear();
        pane->sourceInput()->insert(QString::fromUtf8(source));
        pane->targetInput()->insert(QString::fromUtf8(target));
        pane->addButton()->click();
    };
    addTerm("shell", "外壳");
    ASSERT_TRUE(pumpUntil([&] { return !pane->addProblem()->isHidden(); }));
    EXPECT_EQ(pane->addProblem()->text(),
              QString::fromUtf8("未能添加：") + QString::fromUtf8(SQLiteDatabase::readOnlyMessage));
    test::capture(container->settingsWindow().window(),
                  QStringLiteral("stores-read-only-glossary-refused"));

    disk.unfill();
    addTerm("shell", "外壳");
    const std::vector<GlossaryPair> both = {{"shell", "外壳"}, {"kernel", "内核"}};
    EXPECT_TRUE(pumpUntil([&] { return pane->termList()->terms().rowCount() == 2; }));
    EXPECT_TRUE(pumpUntil([&] { return PromptContext::shared().snapshot().glossary == both; }));
    pane->personaPicker()->setFocus();
    QTest::keyClick(pane->personaPicker(), Qt::Key_Down);
    EXPECT_EQ(PromptContext::shared().snapshot().persona, TranslationPersona::formal);
    EXPECT_EQ(PromptContext::shared().snapshot().glossary, both) << "a persona change keeps them";

    container->viewModels().recordHistory("goodbye", "再见", "en", "zh-Hans", "本地", true);
    container->viewModels().recordDictionaryLookup("ephemeral", "短暂的");
    EXPECT_TRUE(pumpUntil([&] { return container->historyStore()->count() == 2; }));
    container->windows().openHistory();
    app::HistoryWindowController* history = container->windows().history();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return history->viewModel()->records().size() == 2u; }));
    EXPECT_EQ(history->viewModel()->records().front().sourceText, "goodbye");
    EXPECT_EQ(history->view()->list()->model()->rowCount(), 2);
    container->windows().openVocabulary();
    app::VocabularyWindowController* vocabulary = container->windows().vocabulary();
    ASSERT_NE(vocabulary, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return vocabulary->viewModel()->entries().size() == 2u; }));
    EXPECT_EQ(vocabulary->viewModel()->entries().front().word, "ephemeral");

    EXPECT_TRUE(container->readOnlyStores().empty());
    general = openPane<app::GeneralSettingsView>(app::SettingsPage::general);
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return general->isVisible(); }));
    EXPECT_FALSE(general->readOnlyWarning()->isVisible()) << "the warning goes with its cause";
    test::capture(container->settingsWindow().window(), QStringLiteral("stores-writable-again"));

    app::AppContainer::setShared(nullptr);
    container.reset();
    const auto folder = Paths::applicationSupportDir();
    EXPECT_EQ(HistoryStore((folder / HistoryStore::fileName).string()).count(), 2);
    EXPECT_EQ(VocabularyStore((folder / VocabularyStore::fileName).string()).count(), 2);
    EXPECT_EQ(GlossaryStore((folder / GlossaryStore::fileName).string()).pairs(), both);
}
