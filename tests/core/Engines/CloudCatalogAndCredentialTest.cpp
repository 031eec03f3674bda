#include "core/Config/EngineConfigStore.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quillora;

TEST(CloudEngineCatalog, holdsTheSixteenServicesInOrder) {
    const auto& all = CloudEngineCatalog::all();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(),
                      [](const auto& d) { return d.kind == CloudEngineKind::openAICompatible; }),
        4);
    EXPECT_EQ(all.front().id, "cloud.youdao");
    EXPECT_EQ(all.back().id, "cloud.custom");
    for (const auto& d : all) {
        EXPECT_TRUE(d.id.starts_with("cloud.")) << d.id;
        EXPECT_NE(d.defaultBaseURL.back(), '/') << d.id;
        EXPECT_EQ(d.defaultBaseURL.starts_with("https://"), d.id != "cloud.ollama") << d.id;
    }
    auto deepl = CloudEngineCatalog::descriptor("cloud.deepl");
    ASSERT_TRUE(deepl);
    EXPECT_EQ(deepl->name, "DeepL");
    EXPECT_EQ(*deepl, all[7]);
    for (const char* miss : {"Cloud.DeepL", " cloud.deepl", ""})
        EXPECT_FALSE(CloudEngineCatalog::descriptor(miss)) << miss;
    auto ollama = CloudEngineCatalog::descriptor("cloud.ollama");
    EXPECT_TRUE(ollama->keyFieldLabels.empty());
    EXPECT_TRUE(ollama->isLocalService && ollama->supportsBaseURLEdit && ollama->supportsModelEdit);
    EXPECT_EQ(ollama->defaultModel, "qwen2.5");
}

TEST(CloudEngineKind, rawValuesAreTheCaseNames) {
    EXPECT_EQ(cloudEngineKindFromRaw("openAICompatible"), CloudEngineKind::openAICompatible);
    EXPECT_EQ(cloudEngineKindFromRaw("openai"), std::nullopt);
    EXPECT_EQ(toRaw(CloudEngineKind::volcengine), "volcengine");
}

TEST(CloudCredential, settingsFieldsSplitAndJoinByTheBarRule) {
    using V = std::vector<std::string>;
    EXPECT_EQ(CloudCredential::fields(std::nullopt, 2), (V{"", ""}));
    EXPECT_EQ(CloudCredential::fields(std::string("id|key"), 2), (V{"id", "key"}));
    EXPECT_EQ(CloudCredential::fields(std::string("only"), 3), (V{"only", "", ""}));
    EXPECT_EQ(CloudCredential::fields(std::string("a|b|c|d"), 2), (V{"a", "b", "c", "d"}))
        << "surplus kept";
    EXPECT_EQ(CloudCredential::fields(std::string("|x"), 2), (V{"", "x"}));
    EXPECT_EQ(CloudCredential::join({"", ""}), "");
    EXPECT_EQ(CloudCredential::join({"", "secret"}), "|secret");
    EXPECT_EQ(CloudCredential::join({"key"}), "key");
    // Separators typed into the inputs split into nothing but empty pieces: no credential.
    EXPECT_EQ(CloudCredential::join({"|", ""}), "");
    EXPECT_EQ(CloudCredential::join({"||"}), "");
    EXPECT_EQ(CloudCredential::join({"|", "x"}), "||x");
}

TEST(CloudCredential, providerReadsTheStoreAfreshAndOllamaFallsBackToLocal) {
    auto store = std::make_shared<InMemorySecretStore>();
    auto deepl = CloudCredential::provider(*CloudEngineCatalog::descriptor("cloud.deepl"), store);
    auto ollama = CloudCredential::provider(*CloudEngineCatalog::descriptor("cloud.ollama"), store);
    EXPECT_EQ(deepl(), std::nullopt);
    EXPECT_THROW(CloudCredential::require(deepl), CloudEngineError);
    EXPECT_EQ(ollama(), "local");
    store->setSecret(std::string("k1\n"), "cloud.deepl");
    EXPECT_EQ(deepl(), "k1\n") << "exactly as stored, written by another program";
    store->setSecret(std::string(""), "cloud.ollama");
    EXPECT_EQ(ollama(), "local");
    store->setSecret(std::string("tok"), "cloud.ollama");
    EXPECT_EQ(ollama(), "tok");
    store->setSecret(std::string(""), "cloud.deepl");
    EXPECT_THROW(CloudCredential::require(deepl), CloudEngineError)
        << "an empty credential is missing";
}

TEST(CloudCredential, aKeyringThatCannotBeReadIsToldAsSuchNotAsAMissingKey) {
    auto store = std::make_shared<test::HeldSecretStore>();
    store->setSecret(std::string("deepl-key"), "cloud.deepl");
    auto deepl = CloudCredential::provider(*CloudEngineCatalog::descriptor("cloud.deepl"), store);
    auto ollama = CloudCredential::provider(*CloudEngineCatalog::descriptor("cloud.ollama"), store);
    store->refuseReads();
    try {
        CloudCredential::require(deepl);
        ADD_FAILURE() << "a key the keyring did not give was taken for one";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.message(), test::unansweredRead);
    } catch (const CloudEngineError&) {
        ADD_FAILURE() << "the stored key was told as missing";
    }
    // The local server needs no key, whatever the keyring does.
    EXPECT_EQ(ollama(), "local");
    store->refuseReads(false);
    EXPECT_EQ(CloudCredential::require(deepl), "deepl-key");
}

TEST(EngineConfigStore, overridesAreTrimmedAndCredentialsStoredTrimmed) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    auto secrets = std::make_shared<InMemorySecretStore>();
    EngineConfigStore config(defaults, secrets);

    config.setBaseURLOverride(std::string("  http://192.168.1.5:8080/v1 \n"), "cloud.custom");
    EXPECT_EQ(config.baseURLOverride("cloud.custom"), "http://192.168.1.5:8080/v1");
    config.setModelOverride(std::string("   "), "cloud.custom");
    EXPECT_EQ(config.modelOverride("cloud.custom"), std::nullopt)
        << "a blank override is no override";
    defaults.set(" gpt-x\t", "engines.model.cloud.openai"); // written behind the store's back
    EXPECT_EQ(config.modelOverride("cloud.openai"), "gpt-x");
    config.setBaseURLOverride(std::nullopt, "cloud.custom");
    EXPECT_EQ(config.baseURLOverride("cloud.custom"), std::nullopt);

    config.setAPIKey(std::string("  sk-123  "), "cloud.openai");
    EXPECT_EQ(secrets->secret("cloud.openai"), "sk-123");
    config.setAPIKey(std::string(" \n "), "cloud.openai");
    EXPECT_EQ(secrets->secret("cloud.openai"), std::nullopt);

    EXPECT_TRUE(config.enabledEngineIDs().empty());
    defaults.set(std::vector<std::string>{"cloud.deepl", "cloud.openai"}, "engines.enabled");
    EXPECT_TRUE(config.isEnabled("cloud.openai"));
    EXPECT_FALSE(config.isEnabled("cloud.claude"));
}
