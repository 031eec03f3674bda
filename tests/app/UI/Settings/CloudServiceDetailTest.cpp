// The cloud service pane: every service of the catalogue verified against a loopback server
// speaking its wire format, the key stored in the real Secret Service before the test runs;
// failures that keep what was stored and leave the switch alone; emptied inputs removing the
// key; the enable switches of list and pane agreeing; the local server's model list and its
// address.
#include "app/App/CloudServiceVerification.hpp"
#include "app/App/LocalServerModels.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/UI/Settings/CloudServiceDetailView.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/CredentialReader.hpp"
#include "app/UI/Settings/ServiceEnablement.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Engines/Auxiliary/AuxServiceCatalog.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/UI/Settings/ServicesTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace quillora;
using app::CloudServiceDetailView;
using app::VerifyStatus;
using test::LoopbackServer;
using test::pumpUntil;
using test::Reply;
using test::servicesWait;
using namespace std::chrono_literals;

namespace {

std::string chat(const std::string& text) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}
        .dump();
}

// One service as the loopback server plays it: where the test translation goes, the answer
// of a working service, and the credential typed into the pane.
struct Wire {
    std::string id;
    std::string method;
    std::string path;
    std::string reply;
    std::vector<std::string> fields;
};

const std::vector<Wire>& wires() {
    static const std::vector<Wire> table = {
        {"cloud.youdao",
         "POST",
         "/api",
         R"({"errorCode":"0","translation":["你好"]})",
         {"yd-app", "yd-secret"}},
        {"cloud.baidu",
         "GET",
         "/api/trans/vip/translate",
         R"({"from":"en","to":"zh","trans_result":[{"src":"hello","dst":"你好"}]})",
         {"20240001", "bd-secret"}},
        {"cloud.caiyun", "POST", "/v1/translator", R"({"target":["你好"],"rc":0})", {"cy-token"}},
        {"cloud.niutrans",
         "POST",
         "/NiuTransServer/translation",
         R"({"from":"en","to":"zh","tgt_text":"你好"})",
         {"nt-key"}},
        {"cloud.tencent",
         "POST",
         "/",
         R"({"Response":{"TargetText":"你好","RequestId":"r"}})",
         {"AKIDtest", "tc-secret", ""}},
        {"cloud.aliyun",
         "POST",
         "/",
         R"({"Code":"200","Data":{"Translated":"你好"}})",
         {"LTAItest", "al-secret"}},
        {"cloud.volcengine",
         "POST",
         "/",
         R"({"TranslationList":[{"Translation":"你好"}],"ResponseMetadata":{}})",
         {"AKLTtest", "vc-secret"}},
        {"cloud.deepl",
         "POST",
         "/v2/translate",
         R"({"translations":[{"detected_source_language":"EN","text":"你好"}]})",
         {"0f1e-test:fx"}},
        {"cloud.google",
         "POST",
         "/language/translate/v2",
         R"({"data":{"translations":[{"translatedText":"你好"}]}})",
         {"g-key"}},
        {"cloud.microsoft",
         "POST",
         "/translate",
         R"([{"translations":[{"text":"你好","to":"zh-Hans"}]}])",
         {"ms-key", "eastasia"}},
        {"cloud.openai", "POST", "/v1/chat/completions", chat("你好"), {"sk-openai"}},
        {"cloud.claude",
         "POST",
         "/v1/messages",
         R"({"content":[{"type":"text","text":"你好"}],"stop_reason":"end_turn"})",
         {"sk-ant"}},
        {"cloud.gemini",
         "POST",
         "/v1beta/models/gemini-2.5-flash:generateContent",
         R"({"candidates":[{"content":{"parts":[{"text":"你好"}]},"finishReason":"STOP"}]})",
         {"AIza-test"}},
        {"cloud.deepseek", "POST", "/chat/completions", chat("你好"), {"sk-deepseek"}},
        {"cloud.ollama", "POST", "/v1/chat/completions", chat("你好"), {}},
        {"cloud.custom", "POST", "/v1/chat/completions", chat("你好"), {"sk-custom"}},
    };
    return table;
}

std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? "|" : "") + fields[i];
    return out;
}

class CloudServiceDetailTest : public test::ServicesPageFixture {
protected:
    void SetUp() override {
        ServicesPageFixture::SetUp();
        if (IsSkipped()) return;
        // The real Secret Service of the test session, under a service name of our own.
        auto keyring = std::make_shared<platform::KeychainSecretStore>("com.quillora.test.pane");
        for (const Wire& w : wires())
            keyring->setSecret(std::nullopt, w.id);
        secrets = keyring;
        // Each service has a server of its own: several speak on "/".
        for (const Wire& w : wires())
            servers[w.id] = std::make_unique<LoopbackServer>();
        makeManager({{"cloud.tencent", servers["cloud.tencent"]->baseURL()},
                     {"cloud.volcengine", servers["cloud.volcengine"]->baseURL()}});
        cloudVerification = std::make_unique<app::CloudServiceVerification>(
            *engines, std::chrono::milliseconds(1500));
    }

    // Points a service whose endpoint the pane does not edit at `base`, as a stored override.
    void pointAt(const std::string& id, const std::string& base) {
        const CloudEngineDescriptor d = *CloudEngineCatalog::descriptor(id);
        if (d.supportsBaseURLEdit || d.kind == CloudEngineKind::tencent ||
            d.kind == CloudEngineKind::volcengine)
            return;
        engines->setBaseURLOverride(id == "cloud.openai" ? base + "/v1" : base, id);
    }

    // Selects the service's row and returns its pane once the pane has read the keyring.
    CloudServiceDetailView* openService(const std::string& id) {
        CloudServiceDetailView* pane = selectService(id);
        EXPECT_TRUE(pumpUntil([&] { return test::credentialsSettled(pane); }, servicesWait)) << id;
        return pane;
    }
    // The pane as the selection builds it, its read of the keyring just begun.
    CloudServiceDetailView* selectService(const std::string& id) {
        if (!root) open();
        selectRow(id);
        auto* pane = detail<CloudServiceDetailView>();
        EXPECT_NE(pane, nullptr) << id;
        return pane;
    }

    // Types the credential (and, where the pane edits it, the endpoint) and presses the button;
    // returns once the test ended.
    void verify(CloudServiceDetailView* pane, const std::vector<std::string>& fields,
                const std::string& base) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            pane->fieldInput(static_cast<int>(i))->setText(QString::fromStdString(fields[i]));
        if (pane->baseURLInput())
            pane->baseURLInput()->setText(QString::fromStdString(base + "/v1"));
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::testing);
        EXPECT_FALSE(pane->verifyButton()->isEnabled());
        EXPECT_EQ(pane->verifyButton()->text(), QString::fromUtf8("验证中…"));
        ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                              servicesWait));
    }

    LoopbackServer server;
    std::map<std::string, std::unique_ptr<LoopbackServer>> servers;
};

TEST_F(CloudServiceDetailTest, everyServicePassesWithOneTestTranslationAndIsThenStoredAndEnabled) {
    for (const Wire& w : wires()) {
        servers[w.id]->on(w.method, w.path, Reply::json(200, w.reply));
        pointAt(w.id, servers[w.id]->baseURL());
    }
    open();
    for (const Wire& w : wires()) {
        SCOPED_TRACE(w.id);
        LoopbackServer& server = *servers[w.id];
        CloudServiceDetailView* pane = openService(w.id);
        ASSERT_NE(pane, nullptr);
        const CloudEngineDescriptor d = pane->descriptor();
        for (std::size_t i = 0; i < d.keyFieldLabels.size(); ++i)
            EXPECT_EQ(pane->fieldInput(static_cast<int>(i))->echoMode(), QLineEdit::Password);
        if (w.id == "cloud.deepl") {
            EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-cloud-before.png")));
        }
        verify(pane, w.fields, server.baseURL());
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::ok) << pane->status().message;
        EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("验证通过，已启用"));
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.lastRequest().path, w.path);
        EXPECT_EQ(secrets->secret(w.id),
                  w.fields.empty() ? std::nullopt : std::optional<std::string>(joined(w.fields)));
        EXPECT_TRUE(engines->isEnabled(w.id));
        EXPECT_TRUE(split()->switchState(w.id)) << "the list's switch follows";
        EXPECT_TRUE(pane->enableSwitch()->isChecked());
        if (w.id == "cloud.deepl") {
            EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-cloud-after.png")));
        }
    }
    // The endpoint typed into an editable pane was stored with the passing test.
    EXPECT_EQ(engines->baseURLOverride("cloud.custom"), servers["cloud.custom"]->baseURL() + "/v1");
}

TEST_F(CloudServiceDetailTest, aFailedTestSaysWhyKeepsTheStoredInputsAndLeavesTheSwitchAlone) {
    // A port that was just freed: nothing listens there, so connecting is refused.
    auto closed = std::make_unique<LoopbackServer>();
    const std::string refusedBase = closed->baseURL();
    closed.reset();
    auto gate = test::Gate::make();
    struct Case {
        std::string id;
        std::function<void()> serve;
        std::string base;
        std::string message;
    };
    const std::string base = server.baseURL();
    const std::vector<Case> cases = {
        {"cloud.deepl",
         [&] { server.enqueue("POST", "/v2/translate", Reply::json(401, R"({"message":"no"})")); },
         base, "服务返回错误（401）——请检查凭据 / 额度 / 区域"},
        {"cloud.deepl", [] {}, refusedBase, "无法连接服务器，请检查网络或接口地址"},
        {"cloud.deepl",
         [&] {
             server.enqueue("POST", "/v2/translate", Reply::json(200, "{}").withHeadGate(gate));
         },
         base, "连接超时，请重试"},
        {"cloud.deepl",
         [&] {
             server.enqueue("POST", "/v2/translate",
                            Reply::text(200, "<html>502 Bad Gateway</html>", "text/html"));
         },
         base, "连接失败：服务返回的内容无法解析"},
        {"cloud.ollama", [] {}, refusedBase,
         "无法连接本机服务——请确认 Ollama 正在运行（ollama serve）"},
        {"cloud.ollama",
         [&] {
             server.enqueue("POST", "/v1/chat/completions",
                            Reply::json(404, R"({"error":"model not found"})"));
         },
         base, "模型不存在——点「获取本机模型」选择已安装的模型"},
        {"cloud.custom", [] {}, "http://example.com", "系统安全策略拦截了该地址"},
    };
    secrets->setSecret("old-key", "cloud.deepl");
    secrets->setSecret("old-custom", "cloud.custom");
    engines->setModelOverride("llama3", "cloud.ollama");
    // One service already on, the others off: a failure changes neither.
    engines->setEnabled("cloud.deepl", true);
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.message);
        c.serve();
        pointAt(c.id, c.base);
        CloudServiceDetailView* pane = openService(c.id);
        ASSERT_NE(pane, nullptr);
        const std::vector<std::string> typed = c.id == "cloud.ollama"
                                                   ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"new-key"};
        if (pane->modelInput()) pane->modelInput()->setText(QStringLiteral("qwen3"));
        verify(pane, typed, c.base);
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::failed);
        EXPECT_EQ(pane->status().message, c.message);
        EXPECT_EQ(pane->statusLabel()->text().toStdString(), c.message);
        const bool wasOn = c.id == "cloud.deepl";
        EXPECT_EQ(engines->isEnabled(c.id), wasOn);
        EXPECT_EQ(split()->switchState(c.id), wasOn);
        EXPECT_EQ(pane->enableSwitch()->isChecked(), wasOn);
        // The inputs were stored before the test and stay stored after its failure.
        if (!typed.empty()) {
            EXPECT_EQ(secrets->secret(c.id), std::optional<std::string>("new-key"));
        }
    }
    gate->open();
    EXPECT_EQ(engines->modelOverride("cloud.ollama"), std::optional<std::string>("qwen3"));
    EXPECT_EQ(engines->baseURLOverride("cloud.custom"),
              std::optional<std::string>("http://example.com/v1"));
}

TEST_F(CloudServiceDetailTest, openingFillsTheFieldsFromWhatIsStoredSurplusIncluded) {
    secrets->setSecret("AKIDx|secret", "cloud.tencent");
    secrets->setSecret("ms|eastasia|extra", "cloud.microsoft");
    CloudServiceDetailView* tencent = openService("cloud.tencent");
    ASSERT_NE(tencent, nullptr);
    EXPECT_EQ(tencent->fields(), (std::vector<std::string>{"AKIDx", "secret", ""}));
    QTest::mouseClick(tencent->revealButton(0), Qt::LeftButton);
    EXPECT_EQ(tencent->fieldInput(0)->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(tencent->revealButton(0)->toolTip(), QString::fromUtf8("隐藏"));
    EXPECT_EQ(tencent->fieldInput(1)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(tencent->fieldInput(0)->text(), QStringLiteral("AKIDx"));
    CloudServiceDetailView* microsoft = openService("cloud.microsoft");
    ASSERT_NE(microsoft, nullptr);
    EXPECT_EQ(microsoft->fields(), (std::vector<std::string>{"ms", "eastasia", "extra"}));
    EXPECT_EQ(microsoft->fieldInput(2), nullptr) << "the surplus piece is kept, not shown";
    CloudServiceDetailView* custom = openService("cloud.custom");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->helpLink(), nullptr);
    EXPECT_EQ(custom->baseURL(), CloudEngineCatalog::descriptor("cloud.custom")->defaultBaseURL);
    CloudServiceDetailView* ollama = openService("cloud.ollama");
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->fieldInput(0), nullptr);
    ASSERT_NE(ollama->helpLink(), nullptr);
    EXPECT_EQ(ollama->helpLink()->text().contains(QString::fromUtf8("Ollama 官网")), true);
    emit ollama->helpRequested();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ollama.com/"}));
}

TEST_F(CloudServiceDetailTest, thePaneSwitchRefusesOnlyEmptyInputsAndAgreesWithTheList) {
    CloudServiceDetailView* pane = openService("cloud.deepl");
    ASSERT_NE(pane, nullptr);
    // Inputs holding nothing, or nothing but separators, count as empty.
    for (const char* typed : {"", "||"}) {
        SCOPED_TRACE(typed);
        pane->fieldInput(0)->setText(QString::fromUtf8(typed));
        QTest::mouseClick(pane->enableSwitch(), Qt::LeftButton);
        EXPECT_EQ(pane->status().message, "请先填写凭据并验证");
        EXPECT_FALSE(pane->enableSwitch()->isChecked());
        EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    }

    // Typed but neither stored nor tested: the switch turns on and stores nothing else.
    pane->fieldInput(0)->setText(QStringLiteral("typed-but-unverified"));
    QTest::mouseClick(pane->enableSwitch(), Qt::LeftButton);
    EXPECT_TRUE(pane->enableSwitch()->isChecked());
    EXPECT_TRUE(engines->isEnabled("cloud.deepl"));
    EXPECT_TRUE(split()->switchState("cloud.deepl"));
    EXPECT_EQ(secrets->secret("cloud.deepl"), std::nullopt);
    EXPECT_EQ(servers["cloud.deepl"]->requestCount(), 0u) << "the switch runs no test";

    // The list's switch and the pane's follow one another; turning off is always allowed.
    clickSwitch("cloud.deepl");
    EXPECT_FALSE(pane->enableSwitch()->isChecked());
    secrets->setSecret("stored", "cloud.deepl");
    clickSwitch("cloud.deepl");
    EXPECT_TRUE(pane->enableSwitch()->isChecked());
    pane->fieldInput(0)->clear();
    QTest::mouseClick(pane->enableSwitch(), Qt::LeftButton);
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    EXPECT_FALSE(split()->switchState("cloud.deepl"));
    EXPECT_EQ(secrets->secret("cloud.deepl"), std::optional<std::string>("stored"));
}

TEST_F(CloudServiceDetailTest, emptiedInputsRemoveTheStoredCredentialWithoutAQuestion) {
    // Inputs that hold no credential, as the user may leave them; the second pane has two
    // fields filled with blanks, which the stored form trims away.
    const std::vector<std::vector<std::string>> emptied = {
        {"", "", ""}, {"  ", "", ""}, {"|", "|", ""}};
    open();
    for (const std::vector<std::string>& typed : emptied) {
        SCOPED_TRACE(joined(typed));
        secrets->setSecret("AKIDold|old-secret|", "cloud.tencent");
        engines->setEnabled("cloud.tencent", true);
        CloudServiceDetailView* pane = openService("cloud.tencent");
        ASSERT_NE(pane, nullptr);
        for (std::size_t i = 0; i < typed.size(); ++i)
            pane->fieldInput(static_cast<int>(i))->setText(QString::fromStdString(typed[i]));
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        EXPECT_EQ(test::openQuestion(*pane, "confirmRemoveCredential"), nullptr);
        ASSERT_TRUE(pumpUntil([&] { return pane->status().kind == VerifyStatus::Kind::failed; },
                              servicesWait));
        // The test then says a credential is missing and sends nothing; the switch stays.
        EXPECT_EQ(pane->status().message, "请先填写凭据");
        EXPECT_EQ(secrets->secret("cloud.tencent"), std::nullopt);
        EXPECT_TRUE(engines->isEnabled("cloud.tencent"));
        EXPECT_TRUE(pane->enableSwitch()->isChecked());
    }
    EXPECT_EQ(servers["cloud.tencent"]->requestCount(), 0u);
}

TEST_F(CloudServiceDetailTest, aKeyringThatNeverAnswersHoldsTheVerificationNotTheInterface) {
    // Opened while the keyring answers: the pane reads what is stored.
    CloudServiceDetailView* pane = openService("cloud.deepl");
    ASSERT_NE(pane, nullptr);
    test::SilencedSecretService silenced;
    ASSERT_TRUE(silenced.silenced()) << "the test session's keyring could not be stopped";
    pane->fieldInput(0)->setText(QStringLiteral("0f1e-test:fx"));
    test::Heartbeat pressing;
    QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
    const std::chrono::milliseconds pressGap = pressing.longestGap();
    EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在连接…"));
    EXPECT_FALSE(pane->verifyButton()->isEnabled());
    EXPECT_EQ(pane->verifyButton()->text(), QString::fromUtf8("验证中…"));
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-cloud-keyring-hangs.png")));
    // The capture above is the test's own work on the interface thread, left out.
    test::Heartbeat waiting;
    // The store's own watchdog ends the write it cannot make.
    ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                          servicesWait));
    EXPECT_LT(pressGap, test::interfaceLatency);
    EXPECT_LT(waiting.longestGap(), test::interfaceLatency);
    // The keyring's sentence, which says what was not done, once.
    EXPECT_EQ(pane->status().message,
              "未能保存凭据：系统密钥环没有及时响应。请确认密钥环程序运行正常，然后重试。");
    EXPECT_TRUE(pane->verifyButton()->isEnabled());
    EXPECT_EQ(servers["cloud.deepl"]->requestCount(), 0u);
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
}

// The keyring stops answering with a key stored, as the user met it: building panes and using
// the switches never waits for it on the interface thread; the pane never shows the unknown key
// as empty and no press stores or removes it; once the keyring answers, the pane reads it again.
TEST_F(CloudServiceDetailTest, aPaneWhoseKeyringDoesNotAnswerSaysSoStoresNothingAndReadsAgain) {
    // The real keyring with a shorter time limit of its own, so each call it leaves unanswered
    // ends soon.
    secrets = std::make_shared<platform::KeychainSecretStore>("com.quillora.test.pane", 1500ms);
    makeManager();
    cloudVerification = std::make_unique<app::CloudServiceVerification>(*engines);
    secrets->setSecret("sk-good", "cloud.custom");
    secrets->setSecret("deepl-key", "cloud.deepl");
    engines->setEnabled("cloud.custom", true);
    open();
    std::optional<test::SilencedSecretService> silenced(std::in_place);
    ASSERT_TRUE(silenced->silenced()) << "the test session's keyring could not be stopped";

    test::Heartbeat building;
    CloudServiceDetailView* pane = selectService("cloud.custom");
    ASSERT_NE(pane, nullptr);
    EXPECT_LT(building.longestGap(), test::interfaceLatency);
    // While the read is under way nothing stands for the stored key, and nothing can be pressed.
    EXPECT_EQ(pane->credentials()->stored(), app::CredentialInputs::Stored::reading);
    EXPECT_TRUE(pane->fieldInput(0)->isReadOnly());
    EXPECT_EQ(pane->fieldInput(0)->placeholderText(), QString::fromUtf8("正在读取密钥环…"));
    EXPECT_EQ(pane->credentials()->storedStatus()->text(), QString::fromUtf8("正在读取密钥环…"));
    EXPECT_FALSE(pane->verifyButton()->isEnabled());

    test::Heartbeat waiting;
    ASSERT_TRUE(pumpUntil(
        [&] { return pane->credentials()->stored() == app::CredentialInputs::Stored::unreadable; },
        servicesWait));
    EXPECT_LT(waiting.longestGap(), test::interfaceLatency);
    EXPECT_EQ(pane->credentials()->storedStatus()->text().toStdString(), test::unansweredRead);
    EXPECT_TRUE(pane->credentials()->rereadButton()->isVisible());
    EXPECT_TRUE(pane->fieldInput(0)->text().isEmpty());
    EXPECT_TRUE(pane->fieldInput(0)->isReadOnly());
    EXPECT_FALSE(pane->verifyButton()->isEnabled());
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-cloud-keyring-unread.png")));

    // The press of a user who takes the key for missing, by the button and by its signal (the
    // default button's Enter key), stores and removes nothing.
    QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
    emit pane->verifyRequested();
    EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::idle);
    EXPECT_FALSE(cloudVerification->isRunning("cloud.custom"));

    // Switching another service on asks the keyring off the interface thread, from the list as
    // from its pane, and a keyring that does not answer is said to, not taken for a missing key.
    CloudServiceDetailView* deepl = selectService("cloud.deepl");
    ASSERT_NE(deepl, nullptr);
    test::Heartbeat switching;
    pressSwitch("cloud.deepl");
    QTest::mouseClick(deepl->enableSwitch(), Qt::LeftButton);
    EXPECT_LT(switching.longestGap(), test::interfaceLatency);
    ASSERT_TRUE(pumpUntil([&] { return !presenter->enablement().isChecking("cloud.deepl"); },
                          servicesWait));
    EXPECT_LT(switching.longestGap(), test::interfaceLatency);
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    EXPECT_FALSE(split()->switchState("cloud.deepl"));
    EXPECT_FALSE(deepl->enableSwitch()->isChecked());
    const std::string unanswered = test::unansweredRead;
    EXPECT_EQ(split()->switchOf("cloud.deepl")->toolTip().toStdString(), unanswered);
    EXPECT_EQ(deepl->status().kind, VerifyStatus::Kind::failed);
    EXPECT_EQ(deepl->status().message, unanswered);

    // Going back and forth builds each pane at once.
    test::Heartbeat moving;
    for (const char* id : {"cloud.custom", "cloud.deepl", "cloud.custom"})
        ASSERT_NE(selectService(id), nullptr);
    EXPECT_LT(moving.longestGap(), test::interfaceLatency);
    pane = detail<CloudServiceDetailView>();
    ASSERT_TRUE(pumpUntil(
        [&] { return pane->credentials()->stored() == app::CredentialInputs::Stored::unreadable; },
        servicesWait));

    // The keyring answers again: the stored item is as it was (read by a patient store, which
    // also waits out the calls the keyring got meanwhile), and the pane reads it on asking.
    silenced.reset();
    EXPECT_EQ(
        platform::KeychainSecretStore("com.quillora.test.pane", 20s).readSecret("cloud.custom"),
        std::optional<std::string>("sk-good"));
    EXPECT_TRUE(engines->isEnabled("cloud.custom"));
    QTest::mouseClick(pane->credentials()->rereadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return test::credentialsSettled(pane); }, servicesWait));
    EXPECT_EQ(pane->credentials()->stored(), app::CredentialInputs::Stored::read);
    EXPECT_EQ(pane->fields(), (std::vector<std::string>{"sk-good"}));
    EXPECT_FALSE(pane->fieldInput(0)->isReadOnly());
    EXPECT_EQ(pane->fieldInput(0)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pane->verifyButton()->isEnabled());
    EXPECT_FALSE(pane->credentials()->storedStatus()->isVisible());
    clickSwitch("cloud.deepl");
    EXPECT_TRUE(engines->isEnabled("cloud.deepl"));
    EXPECT_TRUE(split()->switchOf("cloud.deepl")->toolTip().isEmpty());
}

// The keyring held or refusing behind the pane of the service whose endpoint and model the
// pane edits, its test served by the fixture's server.
class HeldKeyringCloudTest : public CloudServiceDetailTest {
protected:
    void SetUp() override {
        CloudServiceDetailTest::SetUp();
        if (IsSkipped()) return;
        holdKeyring();
        cloudVerification =
            std::make_unique<app::CloudServiceVerification>(*engines, std::chrono::seconds(20));
        server.on("POST", "/v1/chat/completions", Reply::json(200, chat("你好")));
    }
    CloudServiceDetailView* fillCustom() {
        CloudServiceDetailView* pane = openService("cloud.custom");
        if (!pane) return nullptr;
        pane->fieldInput(0)->setText(QStringLiteral("sk-custom"));
        pane->baseURLInput()->setText(QString::fromStdString(base()));
        pane->modelInput()->setText(QStringLiteral("qwen3"));
        return pane;
    }
    std::string base() const { return server.baseURL() + "/v1"; }
    bool settled(CloudServiceDetailView* pane) {
        return pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                         servicesWait);
    }
};

TEST_F(HeldKeyringCloudTest, aStoreTheKeyringHoldsTakesNoSecondPressAndShowsInAPaneMadeAnew) {
    CloudServiceDetailView* pane = fillCustom();
    ASSERT_NE(pane, nullptr);
    held->holdWrites();
    pressUntilHeld(pane->verifyButton());
    EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在连接…"));
    // Nothing follows the credential before it is stored.
    EXPECT_EQ(engines->baseURLOverride("cloud.custom"), std::nullopt);
    QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
    EXPECT_FALSE(cloudVerification->start(pane->descriptor(),
                                          {std::vector<std::string>{"other"}, base(), "other"}));
    selectRow("cloud.deepl");
    pane = openService("cloud.custom");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::testing);
    EXPECT_FALSE(pane->verifyButton()->isEnabled());
    held->open();
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(pane->status().message, "验证通过，已启用");
    EXPECT_EQ(held->writes(), 1);
    EXPECT_EQ(secrets->secret("cloud.custom"), std::optional<std::string>("sk-custom"));
    EXPECT_EQ(engines->baseURLOverride("cloud.custom"), std::optional<std::string>(base()));
    EXPECT_EQ(engines->modelOverride("cloud.custom"), std::optional<std::string>("qwen3"));
    EXPECT_TRUE(engines->isEnabled("cloud.custom"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.lastRequest().header("Authorization").value_or("").find("sk-custom"),
              std::string::npos)
        << "the test proves what was read back";
}

TEST_F(HeldKeyringCloudTest, aRefusedStoreOrNoThreadEndsTheVerificationBeforeTheTest) {
    struct Case {
        std::string name;
        // Steers the press; true when the credential is stored by the end.
        std::function<bool(CloudServiceDetailView*)> press;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused",
         [&](CloudServiceDetailView* pane) {
             held->refuseWrites();
             QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
             return false;
         },
         test::lockedWrite},
        {"no thread to store on",
         [&](CloudServiceDetailView* pane) {
             BackgroundThreads::ScopedStartFailure noThreads;
             QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
             return false;
         },
         BackgroundThreads::startFailureMessage},
        {"no thread to test on",
         [&](CloudServiceDetailView* pane) {
             // Counted from before the press: the pane's own read is not the read-back.
             const int readsBefore = held->reads();
             held->holdWrites();
             pressUntilHeld(pane->verifyButton());
             BackgroundThreads::ScopedStartFailure noThreads;
             held->open();
             EXPECT_TRUE(pumpUntil([&] { return held->reads() == readsBefore + 1; }, servicesWait));
             // The read-back's end reaches the interface thread while no thread can start.
             EXPECT_TRUE(
                 pumpUntil([&] { return engines->baseURLOverride("cloud.custom").has_value(); },
                           servicesWait));
             return true;
         },
         BackgroundThreads::startFailureMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.reset();
        holdKeyring();
        cloudVerification =
            std::make_unique<app::CloudServiceVerification>(*engines, std::chrono::seconds(20));
        CloudServiceDetailView* pane = fillCustom();
        ASSERT_NE(pane, nullptr);
        const bool stored = c.press(pane);
        ASSERT_TRUE(settled(pane));
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::failed);
        EXPECT_EQ(pane->status().message, c.message);
        EXPECT_TRUE(pane->verifyButton()->isEnabled());
        EXPECT_EQ(secrets->secret("cloud.custom"),
                  stored ? std::optional<std::string>("sk-custom") : std::nullopt);
        // Overrides follow only a stored credential.
        EXPECT_EQ(engines->baseURLOverride("cloud.custom").has_value(), stored);
        EXPECT_FALSE(engines->isEnabled("cloud.custom"));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HeldKeyringCloudTest, inputsNotReadTakeNoPressAndFillOnceTheKeyringAnswers) {
    secrets->setSecret("sk-good", "cloud.custom");
    engines->setEnabled("cloud.custom", true);
    struct Case {
        std::string name;
        // Builds the pane while its read cannot answer.
        std::function<CloudServiceDetailView*()> build;
        // What the pane says once the read failed; empty while it waits.
        std::string message;
        // Lets the keyring answer.
        std::function<void(CloudServiceDetailView*)> answer;
    };
    auto reread = [](CloudServiceDetailView* pane) {
        QTest::mouseClick(pane->credentials()->rereadButton(), Qt::LeftButton);
    };
    const std::vector<Case> cases = {
        {"held, then answered late",
         [&] {
             held->holdReads();
             const int before = held->held();
             CloudServiceDetailView* pane = selectService("cloud.custom");
             EXPECT_TRUE(pumpUntil([&] { return held->held() == before + 1; }, servicesWait));
             return pane;
         },
         "", [&](CloudServiceDetailView*) { held->open(); }},
        {"not answered",
         [&] {
             held->refuseReads();
             return selectService("cloud.custom");
         },
         test::unansweredRead,
         [&](CloudServiceDetailView* pane) {
             held->refuseReads(false);
             reread(pane);
         }},
        {"no thread to read on",
         [&] {
             BackgroundThreads::ScopedStartFailure noThreads;
             return selectService("cloud.custom");
         },
         BackgroundThreads::startFailureMessage, reread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.reset();
        open();
        CloudServiceDetailView* pane = c.build();
        ASSERT_NE(pane, nullptr);
        app::CredentialInputs* inputs = pane->credentials();
        if (c.message.empty()) {
            EXPECT_EQ(inputs->stored(), app::CredentialInputs::Stored::reading);
        } else {
            ASSERT_TRUE(pumpUntil(
                [&] { return inputs->stored() == app::CredentialInputs::Stored::unreadable; },
                servicesWait));
            EXPECT_EQ(inputs->storedStatus()->text().toStdString(), c.message);
            EXPECT_TRUE(inputs->rereadButton()->isVisible());
        }
        EXPECT_TRUE(pane->fieldInput(0)->text().isEmpty());
        const int writesBefore = held->writes();
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        emit pane->verifyRequested();
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::idle);
        EXPECT_FALSE(cloudVerification->isRunning("cloud.custom"));
        c.answer(pane);
        ASSERT_TRUE(pumpUntil(
            [&] { return inputs->stored() == app::CredentialInputs::Stored::read; }, servicesWait));
        EXPECT_EQ(pane->fields(), (std::vector<std::string>{"sk-good"}));
        EXPECT_TRUE(pane->verifyButton()->isEnabled());
        EXPECT_EQ(held->writes(), writesBefore);
    }
    // A pane closed while its read is held: the late answer finds nobody to fill.
    root.reset();
    open();
    held->holdReads();
    const int heldBefore = held->held();
    ASSERT_NE(selectService("cloud.custom"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return held->held() == heldBefore + 1; }, servicesWait));
    root.reset();
    held->open();
    ASSERT_TRUE(BackgroundThreads::waitForAll(servicesWait));
    QCoreApplication::processEvents();

    EXPECT_EQ(secrets->secret("cloud.custom"), std::optional<std::string>("sk-good"));
    EXPECT_TRUE(engines->isEnabled("cloud.custom"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HeldKeyringCloudTest,
       aSwitchOnWaitsForTheKeyringOffTheInterfaceAndALateAnswerUndoesNothing) {
    secrets->setSecret("deepl-key", "cloud.deepl");
    open();
    app::ServiceEnablement& enablement = presenter->enablement();

    // The keyring holds the check: the switch stays off meanwhile, a second press asks nothing
    // more, and the answer switches the service on.
    held->holdReads();
    const int readsBefore = held->reads();
    const int heldAtFirst = held->held();
    pressSwitch("cloud.deepl");
    ASSERT_TRUE(pumpUntil([&] { return held->held() == heldAtFirst + 1; }, servicesWait));
    EXPECT_TRUE(enablement.isChecking("cloud.deepl"));
    EXPECT_FALSE(split()->switchState("cloud.deepl"));
    pressSwitch("cloud.deepl");
    held->open();
    ASSERT_TRUE(pumpUntil([&] { return engines->isEnabled("cloud.deepl"); }, servicesWait));
    EXPECT_TRUE(split()->switchState("cloud.deepl"));
    EXPECT_EQ(held->reads(), readsBefore + 1);

    // Switched off, on again, and written off elsewhere while the keyring holds the check: its
    // late answer switches nothing on.
    clickSwitch("cloud.deepl");
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    held->holdReads();
    const int heldBefore = held->held();
    pressSwitch("cloud.deepl");
    ASSERT_TRUE(pumpUntil([&] { return held->held() == heldBefore + 1; }, servicesWait));
    enablement.set("cloud.deepl", false);
    EXPECT_FALSE(enablement.isChecking("cloud.deepl"));
    held->open();
    ASSERT_TRUE(BackgroundThreads::waitForAll(servicesWait));
    QCoreApplication::processEvents();
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    EXPECT_FALSE(split()->switchState("cloud.deepl"));

    // A keyring that fails the read, and no thread to ask on: refused, and said at the switch.
    const std::vector<std::pair<std::string, std::function<void()>>> refusals = {
        {test::unansweredRead,
         [&] {
             held->refuseReads();
             pressSwitch("cloud.deepl");
         }},
        {BackgroundThreads::startFailureMessage,
         [&] {
             BackgroundThreads::ScopedStartFailure noThreads;
             held->refuseReads(false);
             pressSwitch("cloud.deepl");
         }},
    };
    for (const auto& [message, press] : refusals) {
        SCOPED_TRACE(message);
        press();
        ASSERT_TRUE(pumpUntil([&] { return !enablement.isChecking("cloud.deepl"); }, servicesWait));
        EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
        EXPECT_FALSE(split()->switchState("cloud.deepl"));
        EXPECT_EQ(split()->switchOf("cloud.deepl")->toolTip().toStdString(), message);
    }
    // Once the keyring answers, the same press switches the service on and takes the word back.
    clickSwitch("cloud.deepl");
    EXPECT_TRUE(engines->isEnabled("cloud.deepl"));
    EXPECT_TRUE(split()->switchOf("cloud.deepl")->toolTip().isEmpty());
    EXPECT_EQ(secrets->secret("cloud.deepl"), std::optional<std::string>("deepl-key"));

    // The page closed while the keyring holds the check: its answer switches nothing on.
    clickSwitch("cloud.deepl");
    held->holdReads();
    const int heldBeforeClosing = held->held();
    pressSwitch("cloud.deepl");
    ASSERT_TRUE(pumpUntil([&] { return held->held() == heldBeforeClosing + 1; }, servicesWait));
    root.reset();
    held->open();
    ASSERT_TRUE(BackgroundThreads::waitForAll(servicesWait));
    QCoreApplication::processEvents();
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
}

// The key field, locked while the keyring is read and after it could not be, reads in both
// themes as the other fields do.
TEST_F(HeldKeyringCloudTest, theLockedKeyFieldReadsInBothThemes) {
    secrets->setSecret("sk-good", "cloud.custom");
    open();
    held->holdReads();
    const int heldBefore = held->held();
    CloudServiceDetailView* pane = selectService("cloud.custom");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return held->held() == heldBefore + 1; }, servicesWait));
    EXPECT_EQ(pane->fieldInput(0)->placeholderText(), QString::fromUtf8("正在读取密钥环…"));
    test::expectLockedFieldReadable(*pane->fieldInput(0),
                                    QStringLiteral("services-cloud-key-reading"));
    held->refuseReads();
    held->open();
    ASSERT_TRUE(pumpUntil(
        [&] { return pane->credentials()->stored() == app::CredentialInputs::Stored::unreadable; },
        servicesWait));
    EXPECT_EQ(pane->fieldInput(0)->placeholderText(), QString::fromUtf8("未能读取"));
    test::expectLockedFieldReadable(*pane->fieldInput(0),
                                    QStringLiteral("services-cloud-key-unread"));
}

// The pane's switch, pressed while the keyring cannot be read, is refused in the verify row;
// a read that then fills the key (重新读取) takes that line away, and the switch works.
TEST_F(HeldKeyringCloudTest, aReadThatFillsTheKeyTakesTheKeyringsLineFromTheVerifyRow) {
    secrets->setSecret("sk-good", "cloud.custom");
    held->refuseReads();
    CloudServiceDetailView* pane = openService("cloud.custom");
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->credentials()->stored(), app::CredentialInputs::Stored::unreadable);
    QTest::mouseClick(pane->enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !presenter->enablement().isChecking("cloud.custom"); },
                          servicesWait));
    EXPECT_EQ(pane->status(), (VerifyStatus{VerifyStatus::Kind::failed, test::unansweredRead}));
    EXPECT_FALSE(engines->isEnabled("cloud.custom"));

    held->refuseReads(false);
    QTest::mouseClick(pane->credentials()->rereadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil(
        [&] { return pane->credentials()->stored() == app::CredentialInputs::Stored::read; },
        servicesWait));
    EXPECT_EQ(pane->status(), VerifyStatus{});
    EXPECT_TRUE(pane->statusLabel()->text().isEmpty()) << pane->statusLabel()->text().toStdString();
    EXPECT_EQ(pane->fields(), (std::vector<std::string>{"sk-good"}));
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-cloud-keyring-reread.png")));
    QTest::mouseClick(pane->enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return engines->isEnabled("cloud.custom"); }, servicesWait));
    EXPECT_EQ(pane->status(), VerifyStatus{});
}

// The local server has no credential to store or read back: it is verified and switched on
// whatever the keyring does meanwhile, and the keyring is not asked.
TEST_F(HeldKeyringCloudTest, theLocalServerIsVerifiedAndEnabledWhileTheKeyringCannotBeRead) {
    const std::vector<std::pair<std::string, std::function<void()>>> keyrings = {
        {"refusing reads", [&] { held->refuseReads(); }},
        {"never answering", [&] { held->holdReads(); }},
    };
    for (const auto& [name, stall] : keyrings) {
        SCOPED_TRACE(name);
        root.reset();
        holdKeyring();
        cloudVerification =
            std::make_unique<app::CloudServiceVerification>(*engines, std::chrono::seconds(20));
        stall();
        CloudServiceDetailView* pane = openService("cloud.ollama");
        ASSERT_NE(pane, nullptr);
        pane->baseURLInput()->setText(QString::fromStdString(base()));
        const std::size_t requestsBefore = server.requestCount();
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        ASSERT_TRUE(settled(pane));
        EXPECT_EQ(pane->status().message, "验证通过，已启用");
        EXPECT_TRUE(engines->isEnabled("cloud.ollama"));
        ASSERT_EQ(server.requestCount(), requestsBefore + 1);
        EXPECT_EQ(server.lastRequest().path, "/v1/chat/completions");
        EXPECT_EQ(held->reads(), 0);
        EXPECT_EQ(held->writes(), 0);
        held->open();
    }
}

TEST_F(HeldKeyringCloudTest, aVerificationTheKeyringHoldsOutlivesItsPaneAndDiesWithItsOwner) {
    // The pane closed while the store is held: the passing test still switches the service on.
    CloudServiceDetailView* pane = fillCustom();
    ASSERT_NE(pane, nullptr);
    held->holdWrites();
    pressUntilHeld(pane->verifyButton());
    root.reset();
    held->open();
    ASSERT_TRUE(pumpUntil([&] { return engines->isEnabled("cloud.custom"); }, servicesWait));

    // Pane and verification gone while the read-back is held: nothing runs after it.
    engines->setEnabled("cloud.custom", false);
    pane = fillCustom();
    ASSERT_NE(pane, nullptr);
    pane->fieldInput(0)->setText(QStringLiteral("sk-second"));
    held->holdReads();
    pressUntilHeld(pane->verifyButton());
    root.reset();
    cloudVerification.reset();
    held->open();
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(secrets->secret("cloud.custom"), std::optional<std::string>("sk-second"));
    EXPECT_FALSE(engines->isEnabled("cloud.custom"));
    EXPECT_EQ(server.requestCount(), 1u) << "only the first test ran";
}

// Thousands of verifications of both kinds, half of them dropped with their owner while their
// thread stores, reads back and tests: a kept one ends exactly once with its own outcome, a
// dropped one ends without a word, and the next round starts clean.
TEST_F(CloudServiceDetailTest, verificationsRacingTheirOwnersEndEndOnceOrNotAtAll) {
    auto memory = std::make_shared<InMemorySecretStore>();
    app::EngineManager manager(memory, defaults, {});
    const CloudEngineDescriptor deepl = *CloudEngineCatalog::descriptor("cloud.deepl");
    const AuxServiceDescriptor youdao = *AuxServiceCatalog::descriptor("tts.youdao");
    for (int round = 0; round < 2000; ++round) {
        memory->setSecret("old", "cloud.deepl");
        memory->setSecret("old|old", "tts.youdao");
        auto cloud = std::make_unique<app::CloudServiceVerification>(manager);
        app::AuxServiceVerification::Dependencies d;
        d.engines = &manager;
        d.settings = &settings;
        auto aux = std::make_unique<app::AuxServiceVerification>(std::move(d));
        std::vector<std::string> ends;
        QObject::connect(
            cloud.get(), &app::CloudServiceVerification::finished,
            [&](const std::string&, bool, const std::string& m) { ends.push_back(m); });
        QObject::connect(
            aux.get(), &app::AuxServiceVerification::finished,
            [&](const std::string&, bool, const std::string& m) { ends.push_back(m); });
        // Emptied inputs: the credential is removed, and the test fails without a request.
        ASSERT_TRUE(cloud->start(deepl, {std::vector<std::string>{""}, "", ""}));
        ASSERT_TRUE(aux->start(youdao, {"", ""}));
        if (round % 2 == 1) {
            cloud.reset();
            aux.reset();
            QCoreApplication::processEvents();
            ASSERT_TRUE(ends.empty()) << round;
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return ends.size() == 2; }, servicesWait)) << round;
        QCoreApplication::processEvents();
        std::sort(ends.begin(), ends.end());
        ASSERT_EQ(ends, (std::vector<std::string>{"请先填写凭据", "请先填写完整凭据"})) << round;
        EXPECT_FALSE(cloud->isRunning("cloud.deepl"));
        EXPECT_FALSE(aux->isRunning("tts.youdao"));
        ASSERT_EQ(memory->secret("cloud.deepl"), std::nullopt) << round;
        ASSERT_EQ(memory->secret("tts.youdao"), std::nullopt) << round;
    }
}

// Thousands of keyring reads of a pane and switch-on checks, half of them overtaken while their
// thread reads (the pane dropped, the service written off): a kept read fills the inputs with
// the stored pieces, a kept check switches the service on, and an overtaken one lands nowhere.
TEST_F(CloudServiceDetailTest, keyringReadsAndChecksOvertakenMeanwhileLandOnceOrNotAtAll) {
    auto memory = std::make_shared<InMemorySecretStore>();
    app::EngineManager manager(memory, defaults, {});
    memory->setSecret("bd-key|bd-secret", "ocr.baidu");
    for (int round = 0; round < 1000; ++round) {
        const bool overtaken = round % 2 == 1;
        auto inputs = std::make_unique<app::CredentialInputs>(std::vector<std::string>{"a", "b"});
        (new app::CredentialReader(*inputs, memory, "ocr.baidu", 2))->read();
        manager.setEnabled("ocr.baidu", false);
        auto enablement = std::make_unique<app::ServiceEnablement>(manager);
        enablement->request("ocr.baidu", true, true);
        if (overtaken) {
            inputs.reset();
            enablement->set("ocr.baidu", false);
            ASSERT_FALSE(enablement->isChecking("ocr.baidu"));
            // Dropped with its owner in every fourth round, kept but outdated in the others.
            if (round % 4 == 1) enablement.reset();
            ASSERT_TRUE(BackgroundThreads::waitForAll(servicesWait)) << round;
            QCoreApplication::processEvents();
            ASSERT_FALSE(manager.isEnabled("ocr.baidu")) << round;
            continue;
        }
        ASSERT_TRUE(pumpUntil(
            [&] {
                return inputs->stored() == app::CredentialInputs::Stored::read &&
                       manager.isEnabled("ocr.baidu");
            },
            servicesWait))
            << round;
        ASSERT_EQ(inputs->fields(), (std::vector<std::string>{"bd-key", "bd-secret"})) << round;
        ASSERT_FALSE(enablement->isChecking("ocr.baidu")) << round;
    }
}

TEST_F(CloudServiceDetailTest, theLocalServerListsItsModelsAndTheNewestRequestWins) {
    server.on("GET", "/api/tags",
              Reply::json(200, R"({"models":[{"name":"qwen3:4b","size":1},{"name":"llama3"}]})"));
    CloudServiceDetailView* pane = openService("cloud.ollama");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->model(), "qwen2.5");
    pane->baseURLInput()->setText(QString::fromStdString(server.baseURL() + "/v1/"));
    QTest::mouseClick(pane->loadModelsButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !pane->modelMenuButton()->isHidden(); }, servicesWait));
    EXPECT_EQ(server.lastRequest().path, "/api/tags");
    EXPECT_EQ(pane->model(), "qwen3:4b");
    EXPECT_EQ(pane->modelMenuButton()->text(), QString::fromUtf8("选择（2 个已安装）"));
    pane->modelMenuButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(pane->model(), "llama3");
    EXPECT_EQ(engines->modelOverride("cloud.ollama"), std::nullopt) << "nothing stored yet";

    // An older request that answers last does not overwrite the newer one's answer.
    LoopbackServer slow;
    auto gate = test::Gate::make();
    slow.on("GET", "/api/tags",
            Reply::json(200, R"({"models":[{"name":"old-model"}]})").withHeadGate(gate));
    LoopbackServer fast;
    fast.on("GET", "/api/tags", Reply::json(200, R"({"models":[{"name":"new-model"}]})"));
    pane->baseURLInput()->setText(QString::fromStdString(slow.baseURL()));
    QTest::mouseClick(pane->loadModelsButton(), Qt::LeftButton);
    ASSERT_TRUE(slow.waitForRequests(1, servicesWait));
    pane->baseURLInput()->setText(QString::fromStdString(fast.baseURL()));
    QTest::mouseClick(pane->loadModelsButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return pane->model() == "new-model"; }, servicesWait));
    gate->open();
    pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(pane->model(), "new-model");

    // A server that answers an error page, or has no models yet.
    for (auto [reply, message] :
         {std::pair{Reply::text(500, "<html>oops</html>", "text/html"),
                    "无法获取模型列表——请确认 Ollama 正在运行"},
          std::pair{Reply::json(200, R"({"models":[]})"),
                    "Ollama 里还没有模型（终端执行 ollama pull <模型名>）"}}) {
        fast.enqueue("GET", "/api/tags", reply);
        QTest::mouseClick(pane->loadModelsButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return pane->status().message == message; }, servicesWait));
        EXPECT_EQ(pane->model(), "new-model");
    }
}

TEST(LocalServerModels, theTagsAddressDropsOnlyAFinalVersionSegment) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/api/tags"},
        {"http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/api/tags"},
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434/api/tags"},
        {"http://127.0.0.1:11434//", "http://127.0.0.1:11434/api/tags"},
        {"http://v1.lan:11434", "http://v1.lan:11434/api/tags"},
        {"http://v1.lan:11434/v1", "http://v1.lan:11434/api/tags"},
        {"http://gpu.lan/v1beta", "http://gpu.lan/v1beta/api/tags"},
        {"http://gpu.lan/v1/proxy", "http://gpu.lan/v1/proxy/api/tags"},
        {"http://gpu.lan/ollama/v1", "http://gpu.lan/ollama/api/tags"},
        {"  http://gpu.lan:11434/v1  ", "http://gpu.lan:11434/api/tags"},
        {"http://v1", "http://v1/api/tags"},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"ftp://gpu.lan/v1", std::nullopt},
    };
    for (const auto& [endpoint, address] : cases)
        EXPECT_EQ(app::LocalServerModels::tagsURL(endpoint), address) << endpoint;
    EXPECT_EQ(app::LocalServerModels::parseTags(R"({"models":[{"name":"a"},{"name":"b"}]})"),
              (std::vector<std::string>{"a", "b"}));
    for (const char* bad : {"{}", R"({"models":{}})", R"({"models":[{"size":1}]})",
                            R"({"models":[{"name":3}]})", "<html>"})
        EXPECT_THROW(app::LocalServerModels::parseTags(bad), nlohmann::json::exception) << bad;
}

TEST(ServiceFailureWording, missingKeysAndHttpErrorsAndThePrivacyRefusal) {
    using app::ServiceFailureWording;
    auto cloud = [](auto error, bool local) {
        return ServiceFailureWording::cloudFailure(std::make_exception_ptr(error), local);
    };
    EXPECT_EQ(cloud(CloudEngineError::missingKey(), false), "请先填写凭据");
    EXPECT_EQ(cloud(CloudEngineError::http(404), false),
              "服务返回错误（404）——请检查凭据 / 额度 / 区域");
    EXPECT_EQ(cloud(URLError(URLError::Code::cannotFindHost), false),
              "无法连接服务器，请检查网络或接口地址");
    EXPECT_EQ(cloud(PrivacyGuard::refusalError(), false),
              "连接失败：" + PrivacyGuard::refusalError().message());
    EXPECT_EQ(
        ServiceFailureWording::auxFailure(std::make_exception_ptr(CloudEngineError::missingKey())),
        "请先填写完整凭据");
    EXPECT_EQ(
        ServiceFailureWording::auxFailure(std::make_exception_ptr(CloudEngineError::http(-1))),
        "服务返回错误（-1）——请检查凭据 / 额度 / 区域");
    // The verification's own failures read alike in every pane; the keyring's sentence says
    // what was not done (saved, removed, read) itself, so it is shown as it is.
    const std::vector<SecretStoreError> keyring = {
        {SecretStoreError::Kind::locked, test::lockedWrite},
        {SecretStoreError::Kind::unavailable,
         "未能删除凭据：系统密钥环没有及时响应。请确认密钥环程序运行正常，然后重试。"},
        {SecretStoreError::Kind::unavailable, test::unansweredRead},
    };
    for (const SecretStoreError& e : keyring) {
        for (bool local : {false, true})
            EXPECT_EQ(cloud(e, local), e.message());
        EXPECT_EQ(ServiceFailureWording::auxFailure(std::make_exception_ptr(e)), e.message());
        EXPECT_EQ(ServiceFailureWording::credentialReadFailure(std::make_exception_ptr(e)),
                  e.message());
    }
    for (bool local : {false, true})
        EXPECT_EQ(ServiceFailureWording::cloudFailure(BackgroundThreads::startFailure(), local),
                  BackgroundThreads::startFailureMessage);
    EXPECT_EQ(ServiceFailureWording::auxFailure(BackgroundThreads::startFailure()),
              BackgroundThreads::startFailureMessage);
    EXPECT_EQ(ServiceFailureWording::credentialReadFailure(BackgroundThreads::startFailure()),
              BackgroundThreads::startFailureMessage);
}

} // namespace
