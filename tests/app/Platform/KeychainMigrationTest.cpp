/*
 * Checks a pass over stored credentials that has to complete once, with an in-memory secret store
 * and a defaults file in a temporary directory. Both cases seed raw secrets, run the pass, then
 * look at the secrets, the completion flag and the log. Each runs it a second time to show what
 * the flag decides: once set, secrets stay as they are; while unset, the pass does its work again.
 */
#include "app/Platform/KeychainMigration.hpp"
#include "core/Config/EngineConfigStore.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using app::KeychainMigration;

namespace {

class KeychainMigrationTest : public testing::Test {
protected:
    // Built in this order and destroyed in reverse: defaults needs the directory's path, and
    // engines is built from both defaults and secrets.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    EngineConfigStore engines{defaults, secrets};
};

} // namespace

TEST_F(KeychainMigrationTest, storedCredentialsAreTrimmedInPlaceAndBlankOnesRemoved) {
    secrets->setSecret("  sk-123\n", "cloud.openai");
    secrets->setSecret("id|secret", "cloud.baidu");
    // Trimming leaves nothing of this one, so the entry has to be gone afterwards, not kept as an
    // empty string.
    secrets->setSecret(" \n\t", "ocr.tencent");
    test::ScopedLogCapture log;
    EXPECT_TRUE(KeychainMigration::runIfNeeded(defaults, *secrets, engines));
    EXPECT_EQ(secrets->secret("cloud.openai"), std::optional<std::string>("sk-123"));
    EXPECT_EQ(secrets->secret("cloud.baidu"), std::optional<std::string>("id|secret"));
    EXPECT_EQ(secrets->secret("ocr.tencent"), std::nullopt);
    EXPECT_TRUE(defaults.boolValue(KeychainMigration::flagKey));
    EXPECT_NE(log.sink().allText().find("密钥环中的云服务凭据已整理（一次性迁移完成）"),
              std::string::npos);

    // Done once: a later padded value is left as it is.
    secrets->setSecret(" again ", "cloud.openai");
    EXPECT_TRUE(KeychainMigration::runIfNeeded(defaults, *secrets, engines));
    EXPECT_EQ(secrets->secret("cloud.openai"), std::optional<std::string>(" again "));
}

TEST_F(KeychainMigrationTest, aMissingCredentialOfAnEnabledServiceLeavesThePassToRunAgain) {
    // Two services are enabled but just one has a secret, which is what makes the first pass
    // incomplete.
    defaults.set(std::vector<std::string>{"cloud.deepl", "cloud.openai"}, "engines.enabled");
    secrets->setSecret(" sk-1 ", "cloud.openai");
    test::ScopedLogCapture log;
    EXPECT_FALSE(KeychainMigration::runIfNeeded(defaults, *secrets, engines));
    EXPECT_FALSE(defaults.boolValue(KeychainMigration::flagKey));
    EXPECT_EQ(log.sink().allText().find("一次性迁移完成"), std::string::npos);
    EXPECT_EQ(secrets->secret("cloud.openai"), std::optional<std::string>("sk-1"))
        << "an incomplete pass still rewrites what it could read";

    // The next start finds the credential and completes; a disabled service without one is
    // fine.
    secrets->setSecret("key", "cloud.deepl");
    EXPECT_TRUE(KeychainMigration::runIfNeeded(defaults, *secrets, engines));
    EXPECT_TRUE(defaults.boolValue(KeychainMigration::flagKey));
}
