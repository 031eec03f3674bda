/*
 * Builds a factory from the fixture's settings, engine manager and callbacks, then asks it for
 * engines, for the engine list and for a view model. The manager's state and privacy mode decide
 * whether a cloud id yields its own engine or the on-device one with a notice. A view model takes
 * its options and its settings command from the factory's dependencies, and still translates once
 * that factory is gone.
 */
#include "app/App/ReaderViewModelFactory.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/app/UI/Reader/ReaderTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"

#include <memory>

namespace quillora::test {
namespace {

using app::EngineManager;
using app::ReaderViewModelFactory;
using EngineOption = ReaderViewModel::EngineOption;

class ReaderViewModelFactoryTest : public ReaderFixture {
protected:
    // The result holds addresses of fixture members and a lambda over `this`, so a factory built
    // from it must not be used after the fixture.
    ReaderViewModelFactory::Dependencies dependencies() {
        ReaderViewModelFactory::Dependencies deps;
        deps.settings = &settings;
        deps.engineManager = &manager;
        // The dictionary is listed here on purpose: engineOptions() has to drop it, and resolve()
        // has to fall back when asked for it.
        deps.slotEngineOptions = [] {
            return std::vector<EngineOption>{{"local.fast", "本地极速"},
                                             {"local.llm", "本地大模型"},
                                             {"dict.cambridge", "剑桥词典"},
                                             {"cloud.deepl", "DeepL"}};
        };
        deps.openSettings = [this] { ++settingsOpened; };
        deps.session = &NetworkService::session();
        deps.services = services();
        return deps;
    }
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Initialised from `secrets`, so it must stay declared after it.
    EngineManager manager{secrets, defaults,
                          [](const std::string&, std::stop_token) { return true; }};
    int settingsOpened = 0;
};

TEST_F(ReaderViewModelFactoryTest, resolvesEnginesOrFallsBackOnDeviceWithTheReason) {
    manager.setAPIKey(std::string("key"), "cloud.deepl");
    manager.setEnabled("cloud.deepl", true);
    ReaderViewModelFactory factory(dependencies());

    const auto deepl = factory.resolve("cloud.deepl");
    ASSERT_FALSE(deepl.isOnDevice());
    EXPECT_EQ(deepl.engine->id(), "cloud.deepl");
    const auto fast = factory.resolve("local.fast");
    EXPECT_TRUE(fast.isOnDevice());
    // An empty notice tells an on-device engine that was asked for from one that stands in for
    // another.
    EXPECT_EQ(fast.notice, std::nullopt);
    EXPECT_EQ(factory.resolve("dict.cambridge").notice,
              "所选引擎当前不可用（词典查词），已用本地极速翻译");
    EXPECT_EQ(factory.resolve("local.llm").notice,
              "所选引擎当前不可用（本地大模型未就绪 → 回退本地极速），已用本地极速翻译");
    const auto disabled = factory.resolve("cloud.openai");
    EXPECT_TRUE(disabled.isOnDevice());
    EXPECT_NE(disabled.notice->find("该云端引擎未启用"), std::string::npos) << *disabled.notice;

    // Lasts to the end of the test, so the cloud engine has to be resolved before it.
    ScopedPrivacyMode privacy;
    const auto blocked = factory.resolve("cloud.deepl");
    EXPECT_TRUE(blocked.isOnDevice());
    EXPECT_EQ(blocked.notice, "隐私模式已开启，云端引擎不可用——已用本地极速翻译");
}

TEST_F(ReaderViewModelFactoryTest, theEngineListLeavesOutTheDictionaryAndTheCloudInPrivacyMode) {
    ReaderViewModelFactory factory(dependencies());
    EXPECT_EQ(factory.engineOptions(), (std::vector<EngineOption>{{"local.fast", "本地极速"},
                                                                  {"local.llm", "本地大模型"},
                                                                  {"cloud.deepl", "DeepL"}}));
    // Switched on after the factory was built, which shows that the list is worked out at each
    // call.
    ScopedPrivacyMode privacy;
    EXPECT_EQ(factory.engineOptions(),
              (std::vector<EngineOption>{{"local.fast", "本地极速"}, {"local.llm", "本地大模型"}}));
    auto viewModel = factory.makeReaderViewModel();
    EXPECT_TRUE(viewModel->privacyModeActive());
    EXPECT_EQ(viewModel->engineOptions().size(), 2u);
    viewModel->openSettings();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(ReaderViewModelFactoryTest, aViewModelOutlivingItsFactoryTranslatesOnDevice) {
    std::unique_ptr<ReaderViewModel> viewModel;
    {
        // The inner block destroys the factory while the view model lives on.
        ReaderViewModelFactory factory(dependencies());
        viewModel = factory.makeReaderViewModel();
    }
    viewModel->refreshEngineOptions();
    EXPECT_TRUE(viewModel->engineOptions().empty());
    settings.setSourceLanguage("en");
    viewModel->selectTargetLanguage("es");
    viewModel->loadText("Still works.");
    ASSERT_TRUE(until([&] { return !viewModel->isRunning(); }));
    EXPECT_EQ(viewModel->rows()[0].translation, "译:Still works.");
}

} // namespace
} // namespace quillora::test
