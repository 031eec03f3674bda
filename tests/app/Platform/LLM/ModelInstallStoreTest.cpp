/*
 * Tests how an installed-model record combines an id list kept in user defaults with files on
 * disk. The fixture builds a download manager and a defaults file inside one temporary directory,
 * then a store over both, and counts change notifications through a manually pumped main thread. A
 * model counts as installed only when it is in the catalogue, is marked in "models.installed" and
 * has a complete folder, so the tests change these conditions separately. Notifications are
 * counted only after the queue has been run, which also resets the counter between steps.
 */
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/ModelRepoManifest.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quillora;
using app::ModelDownloadManager;
using app::ModelInstallStore;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the input, so the comparisons below check ordering as well as membership.
std::vector<std::string> ids(const std::vector<ModelSpec>& models) {
    std::vector<std::string> result;
    for (const auto& model : models)
        result.push_back(model.id);
    return result;
}

class ModelInstallStoreTest : public ::testing::Test {
protected:
    // The member initialisers have already run here, so dir and hub exist before anything is built
    // from them. The store comes last because it needs both defaults and downloads. It is also
    // declared last, so it is destroyed first, ahead of the objects it was given.
    ModelInstallStoreTest() {
        ModelDownloadManager::Options options;
        options.modelsDirectory = dir / "Models";
        downloads = std::make_unique<ModelDownloadManager>(std::move(options));
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        store = std::make_unique<ModelInstallStore>(*defaults, *downloads, hub);
    }

    // Lays out a complete model folder, as a finished download leaves it.
    void makeReady(const std::string& id) {
        const fs::path folder = downloads->modelFolder(id);
        fs::create_directories(folder);
        // The text is 7 bytes long, the same size the manifest below lists for this file. Change
        // one and the other must follow, or the folder no longer describes itself correctly.
        std::ofstream(folder / "model.safetensors", std::ios::binary) << "weights";
        std::ofstream(folder / "manifest.json") << ModelRepoManifest::localManifestJSON(
            "org/" + id, "https://huggingface.co", {{"model.safetensors", 7}});
    }

    // Runs the main thread's queue and returns how many notifications arrived since last time.
    int notificationsDelivered() {
        // Observers are called from the main thread's queue, so without this the count would miss
        // whatever is still pending.
        mainThread->runPending();
        return std::exchange(notified, 0);
    }

    const std::string qwen4b = "local.llm.qwen3-4b";
    test::TempDir dir{"quillora-install-store"};
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    // Declared ahead of the hub and the observer, so the manual main thread is in place before
    // they are built and is released after they are gone.
    ScopedMainThread scopedMainThread{mainThread};
    NotificationHub hub;
    int notified = 0;
    NotificationHub::Registration observer =
        hub.addObserver("qx.localModelsDidChange", [this](const auto& note) {
            EXPECT_TRUE(note.userInfo.empty());
            ++notified;
        });
    std::unique_ptr<ModelDownloadManager> downloads;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ModelInstallStore> store;
};

TEST_F(ModelInstallStoreTest, marksOnceAnnouncesEveryTimeAndSurvivesRestart) {
    // Marking twice must store the id once yet announce twice: the list is free of duplicates, the
    // notifications are not.
    store->markInstalled(qwen4b);
    store->markInstalled(qwen4b);
    EXPECT_EQ(notificationsDelivered(), 2);
    EXPECT_EQ(defaults->stringArray("models.installed"), std::vector<std::string>{qwen4b});
    EXPECT_FALSE(store->isInstalled(qwen4b)) << "marked, but no files yet";

    makeReady(qwen4b);
    EXPECT_TRUE(store->isInstalled(qwen4b));

    // A new process: the old one quits (its settings saved), a fresh defaults object over the
    // same file.
    store.reset();
    // The old object is destroyed before the new one opens the same path, so the mark found
    // afterwards can only have come from the file.
    defaults.reset();
    defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    store = std::make_unique<ModelInstallStore>(*defaults, *downloads, hub);
    EXPECT_TRUE(store->isInstalled(qwen4b));
    EXPECT_EQ(ids(store->installedReadyModels()), std::vector<std::string>{qwen4b});
}

TEST_F(ModelInstallStoreTest, readyModelsFollowCatalogueOrderAndNeedBothMarkAndFiles) {
    const auto& catalog = ModelCatalog::all();
    // Marks in reverse order, so a result in catalogue order cannot simply be the order in which
    // the ids were stored.
    for (auto model = catalog.rbegin(); model != catalog.rend(); ++model) {
        store->markInstalled(model->id);
        makeReady(model->id);
    }
    // This id has both a mark and files but is left out of the expected list: the catalogue
    // decides what can be reported.
    store->markInstalled("local.llm.not-in-catalogue");
    makeReady("local.llm.not-in-catalogue");
    std::vector<std::string> expected = ids(catalog);
    EXPECT_EQ(ids(store->installedReadyModels()), expected);

    // Files going missing make a marked model unusable; files without the mark count neither.
    const std::string incomplete = catalog[1].id;
    // Only the weights go; the folder and its manifest stay, so the existence of the folder is not
    // enough to be ready.
    fs::remove(downloads->modelFolder(incomplete) / "model.safetensors");
    std::vector<std::string> unmarked = defaults->stringArray("models.installed").value();
    const std::string filesOnly = catalog[2].id;
    std::erase(unmarked, filesOnly);
    // Writes the list directly because remove() would delete this catalogue model's folder too,
    // and the case needs the files without the mark.
    defaults->set(DefaultsValue(unmarked), "models.installed");

    std::erase(expected, incomplete);
    std::erase(expected, filesOnly);
    EXPECT_EQ(ids(store->installedReadyModels()), expected);
    EXPECT_FALSE(store->isInstalled(incomplete));
    EXPECT_FALSE(store->isInstalled(filesOnly));
    EXPECT_FALSE(store->isInstalled("local.llm.not-in-catalogue"));
}

TEST_F(ModelInstallStoreTest, removeDeletesFilesOnlyOfCatalogueModelsAndAlwaysAnnounces) {
    store->markInstalled(qwen4b);
    makeReady(qwen4b);
    store->markInstalled("local.llm.custom");
    makeReady("local.llm.custom");
    // Drains the notifications from the two marks, so that each later count belongs to a single
    // remove().
    notificationsDelivered();

    // For an id outside the catalogue only the mark is dropped; its folder is left alone.
    store->remove("local.llm.custom");
    EXPECT_EQ(notificationsDelivered(), 1);
    EXPECT_TRUE(fs::exists(downloads->modelFolder("local.llm.custom")));
    EXPECT_EQ(defaults->stringArray("models.installed"), std::vector<std::string>{qwen4b});

    store->remove(qwen4b);
    EXPECT_EQ(notificationsDelivered(), 1);
    EXPECT_FALSE(fs::exists(downloads->modelFolder(qwen4b)));
    EXPECT_FALSE(store->isInstalled(qwen4b));
    // The key must still hold an array, now empty. A missing value would not compare equal to an
    // empty vector.
    EXPECT_EQ(defaults->stringArray("models.installed"), std::vector<std::string>{});

    store->remove(qwen4b); // not marked any more: still announced
    EXPECT_EQ(notificationsDelivered(), 1);
}

TEST_F(ModelInstallStoreTest, storedValueOfAnotherTypeCountsAsNoModels) {
    makeReady(qwen4b);
    // Stores a plain string where a list belongs. It even names a model whose files are ready, yet
    // it must not be read as a one-item list.
    defaults->set(DefaultsValue(qwen4b), "models.installed");
    EXPECT_FALSE(store->isInstalled(qwen4b));
    EXPECT_TRUE(store->installedReadyModels().empty());

    // Marking replaces the unusable value with a proper list, after which the files already
    // present make the model installed.
    store->markInstalled(qwen4b);
    EXPECT_EQ(defaults->stringArray("models.installed"), std::vector<std::string>{qwen4b});
    EXPECT_TRUE(store->isInstalled(qwen4b));
}

} // namespace
