/*
 * Builds a look-up environment for UI tests in which the online engine talks to a loopback server
 * and the word lists are the built ones. services() binds the parts into one bundle, model() wraps
 * the bundle in a slot model, and settle() runs the event loop until that model has an answer. The
 * hook that records look-ups shares its list with the test through a mutex. Replies must be
 * scripted on the server before a model starts its look-up.
 */
#pragma once

#include "app/UI/Main/DictionarySlotModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Resources.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/core/Dictionaries/RealDictionaryData.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <map>
#include <mutex>

namespace quillora::test {

// A system dictionary with the entries a test gives it.
struct ScriptedSystemDictionary final : SystemDictionaryPort {
    std::map<std::string, std::string> texts;
    bool installed = true;
    std::optional<std::string> textDefinition(std::string_view term) const override {
        // The map compares with plain std::less, which takes no string_view, so the term is copied
        // into a string first.
        auto it = texts.find(std::string(term));
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    // Independent of texts, so a test can have an installed dictionary that lacks the word.
    bool hasDictionaries() const override { return installed; }
};

// The card's sources for a test: the online dictionary on a loopback server, the offline
// dictionaries over the real bundled word lists, a scripted system dictionary, and a
// vocabulary hook that records what it is told.
class DictionaryCardFixture : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp() returns from that function alone, so it has to be tested here
        // too; a derived SetUp() does the same.
        if (IsSkipped()) return;
        const auto& built = RealDictionaryData::builtDatabase();
        if (!built) GTEST_SKIP() << RealDictionaryData::missingMessage;
        offline = std::make_shared<OfflineDictionaryService>(OfflineDictionaryService::Locations{
            built->parent_path(), [](std::string_view name) { return Resources::path(name); }});
        // The cache is shared by the models of the whole process; an answer left by an earlier
        // test would hide a request.
        app::DictionarySlotModel::clearCache();
    }
    void TearDown() override {
        PrivacyGuard::shared().setPrivacyMode(false);
        // No look-up thread may outlive the server and the cache it uses.
        BackgroundThreads::waitForAll(std::chrono::seconds(10));
        // Runs what the finished threads queued for this thread before the cache is emptied, so
        // that the emptying comes last.
        QCoreApplication::processEvents();
        app::DictionarySlotModel::clearCache();
    }

    app::DictionarySlotModel::Services
    services(std::shared_ptr<const SystemDictionaryPort> systemPort = nullptr) {
        app::DictionarySlotModel::Services s;
        s.online = std::make_shared<const CambridgeDictionaryEngine>(NetworkService::session(),
                                                                     server.baseURL(), *entryCache);
        // Consent is granted at once, so no look-up waits for a prompt.
        s.consent = [](const std::string&, std::stop_token) { return true; };
        s.offline = offline;
        // A null port selects the fixture's own scripted dictionary.
        s.system = std::make_shared<const SystemDictionary>(systemPort ? systemPort : system);
        s.recordLookup = [this](const std::string& term, const std::string& rendered) {
            std::lock_guard lock(recordedMutex);
            recorded.emplace_back(term, rendered);
        };
        return s;
    }

    std::unique_ptr<app::DictionarySlotModel> model(const std::string& term,
                                                    const std::string& target = "zh-Hans") {
        return std::make_unique<app::DictionarySlotModel>(term, target, services());
    }

    // Runs the event loop until the model leaves the loading state.
    static bool settle(app::DictionarySlotModel& m, int timeoutMs = 15000) {
        QElapsedTimer timer;
        timer.start();
        // A model that has already finished costs no pass; one that is still loading at the
        // deadline makes the result false.
        while (m.isLoading() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return !m.isLoading();
    }

    static Reply page(const std::string& html) {
        return Reply::text(200, html, "text/html; charset=utf-8");
    }
    static std::string wordPage(const std::string& word) {
        return R"(<span class="hw dhw">)" + word +
               R"(</span><div class="def-block ddef_block "><div class="def ddef_d db">)" +
               "meaning of " + word + "</div></div>";
    }

    std::vector<std::pair<std::string, std::string>> recordedLookups() {
        std::lock_guard lock(recordedMutex);
        return recorded;
    }

    LoopbackServer server;
    std::unique_ptr<CambridgeEntryCache> entryCache = std::make_unique<CambridgeEntryCache>();
    // services() reads the pointer when it is called, so bundles built after this get the new
    // cache.
    void resetOnlineCache() { entryCache = std::make_unique<CambridgeEntryCache>(); }
    std::shared_ptr<OfflineDictionaryService> offline;
    std::shared_ptr<ScriptedSystemDictionary> system = std::make_shared<ScriptedSystemDictionary>();
    std::mutex recordedMutex;
    std::vector<std::pair<std::string, std::string>> recorded;
};

} // namespace quillora::test
