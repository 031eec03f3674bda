#pragma once

#include "app/App/AppContainer.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/Paths.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Hotkeys/KeyCombo.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "platform/x11/X11Keymap.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The whole program as the end-to-end shell tests drive it: the container over a private
// user-defaults file and a keyring service of the test's own, its default engine an
// OpenAI-compatible service served by a loopback server (key in the Secret Service), the
// compact result style, consent given once and for all, English into Simplified Chinese,
// started up.
namespace quillora::test {

inline constexpr const char* kLoopbackEngineID = "cloud.openai";
inline constexpr const char* kChatPath = "/v1/chat/completions";

// One OpenAI chat-completions stream chunk carrying `content` as its delta.
inline std::string deltaChunk(const std::string& content) {
    return nlohmann::json{{"id", "chatcmpl-1"},
                          {"object", "chat.completion.chunk"},
                          {"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}
        .dump();
}

// The whole stream of a reply whose content arrives as `pieces`, as the service sends it: a
// role chunk first, the content deltas, a finish chunk and the end marker.
inline Reply chatStream(const std::vector<std::string>& pieces) {
    std::vector<std::string> payloads;
    payloads.push_back(nlohmann::json{
        {"id", "chatcmpl-1"},
        {"object", "chat.completion.chunk"},
        {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", ""}}}}}}}
                           .dump());
    for (const auto& piece : pieces)
        payloads.push_back(deltaChunk(piece));
    payloads.push_back(nlohmann::json{
        {"id", "chatcmpl-1"},
        {"object", "chat.completion.chunk"},
        {"choices",
         {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}}
                           .dump());
    payloads.push_back("[DONE]");
    return Reply::sse(payloads);
}

// A chat service answering `text` as each request asks: streamed, or whole in one completion
// (the compare cards ask for the whole answer, the result card for a stream).
inline LoopbackServer::Handler chatAnsweringAsAsked(std::string text) {
    return [text = std::move(text)](const RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("stream", false)) return chatStream({text});
        return chatAnswer(text);
    };
}

// The keys a user holds down for `combo`, modifiers first.
inline std::vector<std::uint32_t> keysOf(const KeyCombo& combo) {
    std::vector<std::uint32_t> keys;
    if (combo.modifiers.contains(ModifierFlags::command)) keys.push_back(XK_Control_L);
    if (combo.modifiers.contains(ModifierFlags::option)) keys.push_back(XK_Alt_L);
    if (combo.modifiers.contains(ModifierFlags::control)) keys.push_back(XK_Super_L);
    if (combo.modifiers.contains(ModifierFlags::shift)) keys.push_back(XK_Shift_L);
    if (auto key = platform::X11Keymap::keysym(combo.keyCode)) keys.push_back(*key);
    return keys;
}

class LoopbackEngineContainerTest : public DisplayTestSuite {
protected:
    static constexpr const char* apiKey = "sk-loopback-test";

    explicit LoopbackEngineContainerTest(const std::string& keyringService)
        : keyring(std::make_shared<platform::KeychainSecretStore>(keyringService)) {}

    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        try {
            keyring->setSecret(std::string("probe"), "probe");
            keyring->setSecret(std::nullopt, "probe");
        } catch (const SecretStoreError& error) {
            GTEST_SKIP() << "no usable Secret Service in this session: " << error.what();
        }
        std::filesystem::remove_all(Paths::applicationSupportDir());
        // A text translated by an earlier test (or repeat) must reach the service again.
        TranslationCache::shared().removeAll();
        beforeContainer();
        interfaceThread.emplace(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));

        app::AppContainer::Dependencies d;
        d.defaults = &defaults;
        d.secrets = keyring;
        container = std::make_unique<app::AppContainer>(d);
        app::AppContainer::setShared(container.get());

        AppSettings& settings = container->settings();
        settings.setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
        settings.setPrivacyMode(false);
        // The stored "allow, never ask again" answer of the consent question.
        settings.setConfirmBeforeCloud(false);
        settings.setSourceLanguage("en");
        settings.setTargetLanguage("zh-Hans");
        container->engineManager().setEnabled(kLoopbackEngineID, true);
        container->engineManager().setAPIKey(std::string(apiKey), kLoopbackEngineID);
        container->engineManager().setBaseURLOverride(server.url("/v1"), kLoopbackEngineID);
        settings.setDefaultEngineID(kLoopbackEngineID);
        container->bootstrap();
    }

    void TearDown() override {
        if (container) {
            container->resultPanel().close();
            container.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pumpUntil([] { return BackgroundThreads::running() == 0; }, std::chrono::seconds(20));
        QCoreApplication::processEvents();
        interfaceThread.reset();
        try {
            keyring->setSecret(std::nullopt, kLoopbackEngineID);
        } catch (const SecretStoreError&) {
            // Nothing was stored when the keyring is missing.
        }
        PrivacyGuard::shared().setPrivacyMode(false);
    }

    // What a test must arrange before the container exists.
    virtual void beforeContainer() {}

    // Presses the shortcut of `action` as the settings hold it, typed through `typist`.
    void press(HotkeyAction action, X11TestClient& typist) {
        const auto combos = container->settings().currentHotkeys();
        const auto found = combos.find(action);
        ASSERT_NE(found, combos.end()) << "no shortcut for " << toRaw(action);
        typist.typeKeys(keysOf(found->second));
    }

    std::shared_ptr<platform::KeychainSecretStore> keyring;
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    LoopbackServer server;
    std::optional<ScopedMainThread> interfaceThread;
    std::unique_ptr<app::AppContainer> container;
};

} // namespace quillora::test
