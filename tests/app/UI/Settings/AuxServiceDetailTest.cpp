// The recognition and speech services' panes: Baidu and Tencent recognition verified against
// loopback servers that read the drawn test image with the real Tesseract, speech verified
// with 200 and 201 byte and JSON replies, each behind the consent question; the key stored in
// the real Secret Service before the test runs and kept whatever the test finds; emptied inputs
// removing it without a question and switching nothing off; a keyring that refuses it.
#include "app/App/AuxServiceVerification.hpp"
#include "app/App/OCRTestImage.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/UI/Settings/AuxServiceDetailView.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Base64.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Privacy/URLError.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "platform/vision/TesseractTextRecognizer.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/UI/Settings/ServicesTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

using namespace quillora;
using app::AuxServiceDetailView;
using app::ServiceKind;
using app::VerifyStatus;
using test::LoopbackServer;
using test::pumpUntil;
using test::RecordedRequest;
using test::Reply;
using test::servicesWait;
using namespace std::chrono_literals;

namespace {

// What Tesseract reads in a PNG, line by line.
std::vector<std::string> readLines(const platform::TesseractTextRecognizer& tesseract,
                                   const std::string& png) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                       "PNG");
    const OCRResult result =
        tesseract.recognize(platform::BitmapImage::fromQImage(image), std::nullopt, false);
    std::vector<std::string> lines;
    for (const OCRLine& line : result.lines)
        lines.push_back(line.text);
    return lines;
}

std::string compact(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

class AuxServiceDetailTest : public test::ServicesPageFixture {
protected:
    void SetUp() override {
        ServicesPageFixture::SetUp();
        if (IsSkipped()) return;
        auto keyring = std::make_shared<platform::KeychainSecretStore>("com.quillora.test.aux");
        for (const char* id : {"ocr.baidu", "ocr.tencent", "tts.youdao", "tts.baidu"})
            keyring->setSecret(std::nullopt, id);
        secrets = keyring;
        makeManager();
        oauth = std::make_unique<BaiduOAuth>(server.baseURL());
        makeVerification(std::chrono::milliseconds(20000));
        server.on("POST", "/oauth/2.0/token",
                  Reply::json(200, R"({"access_token":"tok","expires_in":2592000})"));
    }

    void makeVerification(std::chrono::milliseconds timeLimit) {
        app::AuxServiceVerification::Dependencies d;
        d.engines = engines.get();
        d.settings = &settings;
        d.consent = [this](const std::string& name, std::stop_token) {
            // The user takes a while to answer.
            std::this_thread::sleep_for(answerAfter);
            asked.push_back(name);
            return allow;
        };
        d.applyTTSService = [this] { ++ttsApplied; };
        d.speech = [this]() -> app::SpeechService& { return *speech; };
        d.recognition = {server.baseURL(), oauth.get(), server.baseURL()};
        d.synthesis = {server.baseURL(), server.baseURL(), oauth.get()};
        d.timeLimit = timeLimit;
        auxVerification = std::make_unique<app::AuxServiceVerification>(std::move(d));
    }

    // Selects the service's row and returns its pane once the pane has read the keyring.
    AuxServiceDetailView* openService(ServiceKind kind, const std::string& id) {
        AuxServiceDetailView* pane = selectService(kind, id);
        EXPECT_TRUE(pumpUntil([&] { return test::credentialsSettled(pane); }, servicesWait)) << id;
        return pane;
    }
    // The pane as the selection builds it, its read of the keyring just begun.
    AuxServiceDetailView* selectService(ServiceKind kind, const std::string& id) {
        if (!root) open();
        chooseKind(kind);
        selectRow(id);
        auto* pane = detail<AuxServiceDetailView>();
        EXPECT_NE(pane, nullptr) << id;
        return pane;
    }
    void verify(AuxServiceDetailView* pane, const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            pane->fieldInput(static_cast<int>(i))->setText(QString::fromStdString(fields[i]));
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在验证…"));
        EXPECT_FALSE(pane->verifyButton()->isEnabled());
        ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                              servicesWait));
    }

    LoopbackServer server;
    std::unique_ptr<BaiduOAuth> oauth;
    std::vector<std::string> asked;
    bool allow = true;
    std::chrono::milliseconds answerAfter{0};
};

TEST_F(AuxServiceDetailTest, theTestImageHoldsTheDrawnTextAsTesseractReadsIt) {
    const std::optional<std::string> png = app::OCRTestImage::png();
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                   static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(image.size(), QSize(260, 80));
    EXPECT_LT(png->size(), 5000u) << "small enough for a form field";
    image.save(test::screenshotFile(QStringLiteral("services-ocr-test-image.png")));
    platform::TesseractTextRecognizer tesseract;
    const std::vector<std::string> lines = readLines(tesseract, *png);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(compact(lines[0]), "TEST123你好");
}

TEST_F(AuxServiceDetailTest, baiduAndTencentRecogniseTheDrawnImageAndAreThenStoredAndEnabled) {
    platform::TesseractTextRecognizer tesseract;
    std::vector<std::string> read;
    server.on("POST", "/rest/2.0/ocr/v1/general_basic", [&](const RecordedRequest& r) {
        std::string image;
        for (const auto& [name, value] : test::formFields(r.body))
            if (name == "image") image = base64::decode(value).value_or("");
        nlohmann::json words = nlohmann::json::array();
        for (const std::string& line : readLines(tesseract, image)) {
            read.push_back(line);
            words.push_back({{"words", line}});
        }
        return Reply::json(200, nlohmann::json{{"words_result", words}}.dump());
    });
    server.on("POST", "/", [&](const RecordedRequest& r) {
        const auto body = nlohmann::json::parse(r.body);
        const std::string image = base64::decode(body.value("ImageBase64", "")).value_or("");
        nlohmann::json lines = nlohmann::json::array();
        for (const std::string& line : readLines(tesseract, image)) {
            read.push_back(line);
            lines.push_back({{"DetectedText", line}});
        }
        return Reply::json(200, nlohmann::json{{"Response", {{"TextDetections", lines}}}}.dump());
    });
    for (auto [id, fields] :
         {std::pair<std::string, std::vector<std::string>>{"ocr.baidu", {"bd-key", "bd-secret"}},
          {"ocr.tencent", {"AKIDocr", "tc-secret"}}}) {
        SCOPED_TRACE(id);
        read.clear();
        AuxServiceDetailView* pane = openService(ServiceKind::recognition, id);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->verifyButton()->text(), QString::fromUtf8("验证并启用"));
        verify(pane, fields);
        ASSERT_EQ(read.size(), 1u) << "the service got the image; " << pane->status().message;
        EXPECT_EQ(compact(read[0]), "TEST123你好");
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::ok) << pane->status().message;
        EXPECT_EQ(pane->status().message,
                  "验证通过，已启用（识别到：" + unicode::graphemePrefix(read[0], 12) + "…）");
        EXPECT_EQ(secrets->secret(id), fields[0] + "|" + fields[1]);
        EXPECT_TRUE(engines->isEnabled(id));
        EXPECT_TRUE(split()->switchState(id));
        if (id == "ocr.baidu") {
            EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-ocr-verified.png")));
        }
    }
    EXPECT_TRUE(asked.empty()) << "the drawn image is no text of the user's";
}

TEST_F(AuxServiceDetailTest, speechPassesOnlyAbove200BytesOfAudioAndAsksFirst) {
    secrets->setSecret("old-app|old-secret", "tts.youdao");
    // Another cloud voice speaks now: a failed test leaves it so.
    settings.setTTSServiceID("tts.baidu");
    struct Case {
        Reply reply;
        bool passes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Reply::repeated(200, 'a', "audio/mpeg"), false, "服务未返回内容"},
        {Reply::json(200, R"({"errorCode":"108"})"), false,
         "服务返回错误（-1）——请检查凭据 / 额度 / 区域"},
        {Reply::repeated(201, 'a', "audio/mpeg"), true, "验证通过，已设为朗读服务"},
    };
    std::vector<std::string> shown = {"old-app", "old-secret"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        server.enqueue("POST", "/ttsapi", c.reply);
        AuxServiceDetailView* pane = openService(ServiceKind::speech, "tts.youdao");
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->fields(), shown) << "the pane opens on what is stored";
        speech->calls.clear();
        verify(pane, {"yd-app", "yd-secret"});
        EXPECT_EQ(pane->status().message, c.message);
        EXPECT_EQ(pane->status().kind,
                  c.passes ? VerifyStatus::Kind::ok : VerifyStatus::Kind::failed);
        // Stored before the test, and kept after it whatever it found.
        EXPECT_EQ(secrets->secret("tts.youdao"), std::optional<std::string>("yd-app|yd-secret"));
        if (!c.passes) {
            EXPECT_EQ(settings.ttsServiceID(), "tts.baidu");
            EXPECT_EQ(ttsApplied, 0);
            EXPECT_TRUE(speech->calls.empty());
            EXPECT_FALSE(split()->isChecked("tts.youdao"));
            EXPECT_TRUE(split()->isChecked("tts.baidu"));
            EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-speech-failed.png")));
            // The pane is built again from the store for the next case.
            selectRow("tts.system");
            shown = {"yd-app", "yd-secret"};
        }
    }
    EXPECT_EQ(settings.ttsServiceID(), "tts.youdao");
    EXPECT_EQ(ttsApplied, 1);
    ASSERT_EQ(speech->calls.size(), 1u);
    EXPECT_EQ(speech->calls[0].text, "翎澜，你好。");
    EXPECT_TRUE(split()->isChecked("tts.youdao"));
    EXPECT_FALSE(split()->isChecked("tts.baidu"));
    EXPECT_EQ(asked, (std::vector<std::string>(3, "有道语音")));
    const std::string form = server.lastRequest().body;
    EXPECT_EQ(form.find("yd-secret"), std::string::npos) << "the secret only signs";
}

TEST_F(AuxServiceDetailTest, baiduSpeechAndTheRefusalsThatSendNothing) {
    server.on("POST", "/text2audio", Reply::repeated(4096, 'm', "audio/mpeg"));
    AuxServiceDetailView* pane = openService(ServiceKind::speech, "tts.baidu");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->verifyButton()->text(), QString::fromUtf8("验证并设为朗读服务"));

    // Empty inputs: nothing is sent.
    verify(pane, {});
    EXPECT_EQ(pane->status().message, "请先填写完整凭据");
    // The user says no to the consent question: nothing leaves the machine, while the
    // credential stays stored for the next try.
    allow = false;
    verify(pane, {"bd-key", "bd-secret"});
    EXPECT_EQ(pane->status().message, "已取消本次云端请求");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(secrets->secret("tts.baidu"), std::optional<std::string>("bd-key|bd-secret"));
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
    {
        test::ScopedPrivacyMode privacy;
        allow = true;
        verify(pane, {"bd-key", "bd-secret"});
        EXPECT_EQ(pane->status().message.rfind("连接失败：", 0), 0u) << pane->status().message;
    }
    verify(pane, {"bd-key", "bd-secret"});
    EXPECT_EQ(pane->status().message, "验证通过，已设为朗读服务");
    EXPECT_EQ(settings.ttsServiceID(), "tts.baidu");
    EXPECT_EQ(secrets->secret("tts.baidu"), std::optional<std::string>("bd-key|bd-secret"));
    QTest::mouseClick(pane->revealButton(1), Qt::LeftButton);
    EXPECT_EQ(pane->fieldInput(1)->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-speech-verified.png")));
}

TEST_F(AuxServiceDetailTest, theTimeLimitDoesNotCountTheConsentQuestion) {
    // A service that answers at once behind a user who takes three times the limit to agree.
    makeVerification(std::chrono::milliseconds(400));
    answerAfter = std::chrono::milliseconds(1200);
    server.on("POST", "/ttsapi", Reply::repeated(4096, 'a', "audio/mpeg"));
    AuxServiceDetailView* pane = openService(ServiceKind::speech, "tts.youdao");
    ASSERT_NE(pane, nullptr);
    verify(pane, {"yd-app", "yd-secret"});
    EXPECT_EQ(pane->status().message, "验证通过，已设为朗读服务");
    EXPECT_EQ(asked.size(), 1u);

    // A service that never answers still runs into the limit.
    answerAfter = std::chrono::milliseconds(0);
    auto gate = test::Gate::make();
    server.enqueue("POST", "/ttsapi", Reply::repeated(4096, 'a', "audio/mpeg").withHeadGate(gate));
    verify(pane, {"yd-app", "yd-secret"});
    EXPECT_EQ(pane->status().message,
              app::ServiceFailureWording::auxFailure(
                  std::make_exception_ptr(URLError(URLError::Code::timedOut))));
    gate->open();
}

TEST_F(AuxServiceDetailTest, emptiedInputsRemoveTheCredentialWithoutAQuestionAndSwitchNothingOff) {
    struct Case {
        ServiceKind kind;
        std::string id;
        // Inputs holding no credential, as the user may leave them.
        std::vector<std::string> emptied;
    };
    secrets->setSecret("bd-key|bd-secret", "ocr.baidu");
    engines->setEnabled("ocr.baidu", true);
    secrets->setSecret("yd-app|yd-secret", "tts.youdao");
    settings.setTTSServiceID("tts.youdao");
    for (const Case& c : {Case{ServiceKind::recognition, "ocr.baidu", {"", ""}},
                          Case{ServiceKind::speech, "tts.youdao", {" ", "|"}}}) {
        SCOPED_TRACE(c.id);
        AuxServiceDetailView* pane = openService(c.kind, c.id);
        ASSERT_NE(pane, nullptr);
        // "正在验证…" while it runs, checked by verify().
        verify(pane, c.emptied);
        EXPECT_EQ(test::openQuestion(*pane, "confirmRemoveCredential"), nullptr);
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::failed);
        EXPECT_EQ(pane->status().message, "请先填写完整凭据");
        EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("请先填写完整凭据"));
        EXPECT_EQ(secrets->secret(c.id), std::nullopt);
        if (c.kind == ServiceKind::recognition) {
            EXPECT_TRUE(
                test::saveCapture(*root, QStringLiteral("services-ocr-emptied-credential.png")));
        }
    }
    // The removal switched nothing off: the fallback stays on, the cloud voice stays chosen.
    EXPECT_TRUE(engines->isEnabled("ocr.baidu"));
    EXPECT_EQ(settings.ttsServiceID(), "tts.youdao");
    EXPECT_EQ(ttsApplied, 0);
    EXPECT_TRUE(split()->isChecked("tts.youdao"));
    EXPECT_FALSE(split()->isChecked("tts.system"));
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-speech-emptied-credential.png")));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(asked.empty());
}

// A keyring that refuses every write, as a locked one does; it still holds an old credential.
class RefusingSecretStore final : public SecretStore {
public:
    void setSecret(const std::optional<std::string>&, const std::string&) override {
        throw SecretStoreError(SecretStoreError::Kind::locked, test::lockedWrite);
    }
    std::optional<std::string> secret(const std::string&) override { return "old-key|old-secret"; }
};

TEST_F(AuxServiceDetailTest, aCredentialTheKeyringRefusesIsNotTested) {
    secrets = std::make_shared<RefusingSecretStore>();
    makeManager();
    makeVerification(std::chrono::milliseconds(20000));
    server.on("POST", "/ttsapi", Reply::repeated(4096, 'a', "audio/mpeg"));
    for (auto [kind, id] : {std::pair{ServiceKind::recognition, "ocr.tencent"},
                            std::pair{ServiceKind::speech, "tts.youdao"}}) {
        SCOPED_TRACE(id);
        AuxServiceDetailView* pane = openService(kind, id);
        ASSERT_NE(pane, nullptr);
        for (int i = 0; i < 2; ++i)
            pane->fieldInput(i)->setText(QStringLiteral("new"));
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                              servicesWait));
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::failed);
        EXPECT_EQ(pane->status().message, test::lockedWrite);
        EXPECT_TRUE(pane->verifyButton()->isEnabled());
    }
    // The old credential would have been proved instead: nothing was sent or switched.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(engines->isEnabled("ocr.tencent"));
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
}

TEST_F(AuxServiceDetailTest, aKeyringThatNeverAnswersHoldsTheVerificationNotTheInterface) {
    server.on("POST", "/ttsapi", Reply::repeated(4096, 'a', "audio/mpeg"));
    struct Case {
        ServiceKind kind;
        std::string id;
        QString capture;
    };
    for (const Case& c : {Case{ServiceKind::recognition, "ocr.tencent",
                               QStringLiteral("services-ocr-keyring-hangs.png")},
                          Case{ServiceKind::speech, "tts.youdao",
                               QStringLiteral("services-speech-keyring-hangs.png")}}) {
        SCOPED_TRACE(c.id);
        // Opened while the keyring answers: the pane reads what is stored.
        AuxServiceDetailView* pane = openService(c.kind, c.id);
        ASSERT_NE(pane, nullptr);
        test::SilencedSecretService silenced;
        ASSERT_TRUE(silenced.silenced()) << "the test session's keyring could not be stopped";
        for (int i = 0; i < 2; ++i)
            pane->fieldInput(i)->setText(QStringLiteral("new"));
        test::Heartbeat pressing;
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        const std::chrono::milliseconds pressGap = pressing.longestGap();
        EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在验证…"));
        EXPECT_FALSE(pane->verifyButton()->isEnabled());
        EXPECT_EQ(pane->verifyButton()->text(), QString::fromUtf8("验证中…"));
        EXPECT_TRUE(test::saveCapture(*root, c.capture));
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
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(engines->isEnabled("ocr.tencent"));
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
}

// The keyring stops answering with credentials stored: the recognition and speech panes are
// built at once and never show the unknown credential as empty nor store over it, the list's
// switch says the keyring did not answer, and once it answers the pane reads it again.
TEST_F(AuxServiceDetailTest, aPaneWhoseKeyringDoesNotAnswerSaysSoStoresNothingAndReadsAgain) {
    // A short time limit of its own, so each call the keyring leaves unanswered ends soon.
    secrets = std::make_shared<platform::KeychainSecretStore>("com.quillora.test.aux", 1500ms);
    makeManager();
    makeVerification(20000ms);
    const std::map<std::string, std::string> stored = {{"ocr.tencent", "AKIDocr|tc-secret"},
                                                       {"ocr.baidu", "bd-key|bd-secret"},
                                                       {"tts.youdao", "yd-app|yd-secret"}};
    for (const auto& [id, value] : stored)
        secrets->setSecret(value, id);
    open();
    std::optional<test::SilencedSecretService> silenced(std::in_place);
    ASSERT_TRUE(silenced->silenced()) << "the test session's keyring could not be stopped";
    const std::string unanswered = test::unansweredRead;
    AuxServiceDetailView* pane = nullptr;
    for (auto [kind, id] : {std::pair{ServiceKind::recognition, "ocr.tencent"},
                            std::pair{ServiceKind::speech, "tts.youdao"}}) {
        SCOPED_TRACE(id);
        test::Heartbeat building;
        pane = selectService(kind, id);
        ASSERT_NE(pane, nullptr);
        EXPECT_LT(building.longestGap(), test::interfaceLatency);
        EXPECT_EQ(pane->credentials()->stored(), app::CredentialInputs::Stored::reading);
        EXPECT_FALSE(pane->verifyButton()->isEnabled());
        test::Heartbeat waiting;
        ASSERT_TRUE(pumpUntil(
            [&] {
                return pane->credentials()->stored() == app::CredentialInputs::Stored::unreadable;
            },
            servicesWait));
        EXPECT_LT(waiting.longestGap(), test::interfaceLatency);
        EXPECT_EQ(pane->credentials()->storedStatus()->text().toStdString(), unanswered);
        EXPECT_TRUE(pane->credentials()->rereadButton()->isVisible());
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(pane->fieldInput(i)->text().isEmpty());
            EXPECT_TRUE(pane->fieldInput(i)->isReadOnly());
        }
        if (kind == ServiceKind::recognition) {
            EXPECT_TRUE(
                test::saveCapture(*root, QStringLiteral("services-ocr-keyring-unread.png")));
        }
        // The press of a user who takes the credential for missing stores and removes nothing.
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
        emit pane->verifyRequested();
        EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::idle);
        EXPECT_FALSE(auxVerification->isRunning(id));
        if (kind != ServiceKind::recognition) continue;
        // The fallback's switch asks the keyring off the interface thread and says it did not
        // answer.
        test::Heartbeat switching;
        pressSwitch("ocr.baidu");
        EXPECT_LT(switching.longestGap(), test::interfaceLatency);
        ASSERT_TRUE(pumpUntil([&] { return !presenter->enablement().isChecking("ocr.baidu"); },
                              servicesWait));
        EXPECT_LT(switching.longestGap(), test::interfaceLatency);
        EXPECT_FALSE(engines->isEnabled("ocr.baidu"));
        EXPECT_FALSE(split()->switchState("ocr.baidu"));
        EXPECT_EQ(split()->switchOf("ocr.baidu")->toolTip().toStdString(), unanswered);
    }

    // The keyring answers again: every item is as it was (read by a patient store, which also
    // waits out the calls the keyring got meanwhile), and the pane reads its own on asking.
    silenced.reset();
    platform::KeychainSecretStore patient("com.quillora.test.aux", 20s);
    for (const auto& [id, value] : stored)
        EXPECT_EQ(patient.readSecret(id), std::optional<std::string>(value)) << id;
    QTest::mouseClick(pane->credentials()->rereadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil(
        [&] { return pane->credentials()->stored() == app::CredentialInputs::Stored::read; },
        servicesWait));
    EXPECT_EQ(pane->fields(), (std::vector<std::string>{"yd-app", "yd-secret"}));
    EXPECT_TRUE(pane->verifyButton()->isEnabled());
    chooseKind(ServiceKind::recognition);
    clickSwitch("ocr.baidu");
    EXPECT_TRUE(engines->isEnabled("ocr.baidu"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
}

TEST_F(AuxServiceDetailTest, aStoreTheKeyringHoldsTakesNoSecondPressAndShowsInAPaneMadeAnew) {
    holdKeyring();
    makeVerification(20000ms);
    server.on("POST", "/", Reply::json(200, R"({"Response":{"TextDetections":[
                  {"DetectedText":"TEST 123 你好"}]}})"));
    AuxServiceDetailView* pane = openService(ServiceKind::recognition, "ocr.tencent");
    ASSERT_NE(pane, nullptr);
    held->holdWrites();
    pane->fieldInput(0)->setText(QStringLiteral("AKIDocr"));
    pane->fieldInput(1)->setText(QStringLiteral("tc-secret"));
    pressUntilHeld(pane->verifyButton());
    EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在验证…"));
    // Pressed again: the button is off, and the verification takes no second start.
    QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
    EXPECT_FALSE(auxVerification->start(pane->descriptor(), {"other", "other"}));
    // A pane made anew while the keyring holds the store says it runs.
    selectRow("ocr.system");
    pane = openService(ServiceKind::recognition, "ocr.tencent");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->status().kind, VerifyStatus::Kind::testing);
    EXPECT_FALSE(pane->verifyButton()->isEnabled());
    held->open();
    ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                          servicesWait));
    EXPECT_EQ(pane->status().message, "验证通过，已启用（识别到：TEST 123 你好…）");
    EXPECT_EQ(held->writes(), 1);
    EXPECT_EQ(secrets->secret("ocr.tencent"), std::optional<std::string>("AKIDocr|tc-secret"));
    EXPECT_TRUE(engines->isEnabled("ocr.tencent"));
    EXPECT_EQ(server.requestCount(), 1u);
}

// The recognition pane's key fields, locked while the keyring cannot be read, read in both
// themes as the other fields do.
TEST_F(AuxServiceDetailTest, theLockedKeyFieldsReadInBothThemes) {
    holdKeyring();
    secrets->setSecret("bd-key|bd-secret", "ocr.baidu");
    held->refuseReads();
    AuxServiceDetailView* pane = openService(ServiceKind::recognition, "ocr.baidu");
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->credentials()->stored(), app::CredentialInputs::Stored::unreadable);
    EXPECT_EQ(pane->fieldInput(1)->placeholderText(), QString::fromUtf8("未能读取"));
    test::expectLockedFieldReadable(*pane->fieldInput(1),
                                    QStringLiteral("services-ocr-key-unread"));
}

TEST_F(AuxServiceDetailTest, aVerificationTheKeyringHoldsOutlivesItsPaneAndDiesWithItsOwner) {
    holdKeyring();
    makeVerification(20000ms);
    server.on("POST", "/ttsapi", Reply::repeated(4096, 'a', "audio/mpeg"));
    server.on("POST", "/", Reply::json(200, R"({"Response":{"TextDetections":[
                  {"DetectedText":"TEST"}]}})"));
    // The read-back held, then the pane closed: the passing test still makes the service the
    // speech service and speaks through it.
    AuxServiceDetailView* pane = openService(ServiceKind::speech, "tts.youdao");
    ASSERT_NE(pane, nullptr);
    held->holdReads();
    pane->fieldInput(0)->setText(QStringLiteral("yd-app"));
    pane->fieldInput(1)->setText(QStringLiteral("yd-secret"));
    pressUntilHeld(pane->verifyButton());
    EXPECT_EQ(held->writes(), 1);
    EXPECT_EQ(pane->statusLabel()->text(), QString::fromUtf8("正在验证…"));
    root.reset();
    held->open();
    ASSERT_TRUE(pumpUntil([&] { return settings.ttsServiceID() == "tts.youdao"; }, servicesWait));
    EXPECT_EQ(ttsApplied, 1);
    ASSERT_EQ(speech->calls.size(), 1u);
    EXPECT_EQ(speech->calls[0].text, "翎澜，你好。");

    // The store held, then pane and verification gone: the test still runs, and its end
    // reaches nobody.
    pane = openService(ServiceKind::recognition, "ocr.tencent");
    ASSERT_NE(pane, nullptr);
    held->holdWrites();
    pane->fieldInput(0)->setText(QStringLiteral("AKIDocr"));
    pane->fieldInput(1)->setText(QStringLiteral("tc-secret"));
    // Counted from before the press: the speech test's request came before it.
    const std::size_t requestsBefore = server.requestCount();
    pressUntilHeld(pane->verifyButton());
    root.reset();
    auxVerification.reset();
    held->open();
    ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, servicesWait)) << "this test ran";
    pumpUntil([] { return false; }, 300ms);
    EXPECT_FALSE(engines->isEnabled("ocr.tencent"));
    EXPECT_EQ(secrets->secret("ocr.tencent"), std::optional<std::string>("AKIDocr|tc-secret"));
}

TEST_F(AuxServiceDetailTest, aVerificationWithoutAThreadSaysSoAndStoresNothing) {
    secrets->setSecret("old-app|old-secret", "tts.youdao");
    AuxServiceDetailView* pane = openService(ServiceKind::speech, "tts.youdao");
    ASSERT_NE(pane, nullptr);
    pane->fieldInput(0)->setText(QStringLiteral("yd-app"));
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        QTest::mouseClick(pane->verifyButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(pumpUntil([&] { return pane->status().kind != VerifyStatus::Kind::testing; },
                          servicesWait));
    EXPECT_EQ(pane->status().message, BackgroundThreads::startFailureMessage);
    EXPECT_TRUE(pane->verifyButton()->isEnabled());
    EXPECT_EQ(secrets->secret("tts.youdao"), std::optional<std::string>("old-app|old-secret"));
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
