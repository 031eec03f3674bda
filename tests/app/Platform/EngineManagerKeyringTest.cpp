// Every service of the catalogue, built by the engine manager as the program builds it, with
// its credential saved to and read back from the real Secret Service of the test session, and
// its endpoint pointed at a loopback server that answers in the service's own wire format.

#include "app/Platform/EngineManager.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

using namespace quillora;
using app::EngineManager;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

using nlohmann::json;

// Runs each catalogue service once through the engine manager, using a table that says what
// request the service expects and what it answers. For each one the test stores the credential
// through the manager, confirms it by reading the keyring directly, points the service at the
// local server, translates one word and inspects the request that arrived. It then removes the
// credential. The keyring, manager and server are shared by the whole run, so recorded requests
// are cleared and the reply is set anew for each service. A service added to the catalogue needs a
// row in the table, or the test stops.
struct ServiceCase {
    std::string method;
    // Without any query. It selects the canned reply and also decides which base URL the service
    // is given.
    std::string path;
    // Stored as one string, with the parts joined by "|" where a service needs several, as in
    // "yd-app|yd-secret". Empty means that nothing is saved.
    std::string credential;
    // Where the credential must show up in the request the service receives.
    std::function<bool(const RecordedRequest&)> carriesCredential;
    // Sent with status 200; whatever its shape, the translation read from it must be 你好.
    std::string replyBody;
};

bool headerIs(const RecordedRequest& r, const std::string& name, const std::string& value) {
    // A missing header reads as empty, so it fails against any value that is not empty itself.
    return r.header(name).value_or("") == value;
}
bool bodyContains(const RecordedRequest& r, const std::string& part) {
    return r.body.find(part) != std::string::npos;
}

std::string chatReply() {
    // In this JSON library a brace list of string-led pairs becomes an object, and the extra
    // braces around it make the array that "choices" must be.
    return json{
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "你好"}}}}}}}
        .dump();
}

std::map<std::string, ServiceCase> serviceCases() {
    auto bearer = [](std::string key) {
        // The key is captured by value because the check is kept in the returned table and runs
        // after this function has ended.
        return [key](const RecordedRequest& r) {
            return headerIs(r, "Authorization", "Bearer " + key);
        };
    };
    // Keyed by catalogue id. The Ollama row has no credential but still expects "Bearer local",
    // the value sent when no key is stored. Where a credential has several parts, the check looks
    // for the first: "20240001|baidu-secret" must appear as appid=20240001 in the query.
    return {
        {"cloud.openai",
         {"POST", "/v1/chat/completions", "sk-openai", bearer("sk-openai"), chatReply()}},
        {"cloud.deepseek",
         {"POST", "/v1/chat/completions", "sk-deepseek", bearer("sk-deepseek"), chatReply()}},
        {"cloud.custom",
         {"POST", "/v1/chat/completions", "sk-custom", bearer("sk-custom"), chatReply()}},
        {"cloud.ollama", {"POST", "/v1/chat/completions", "", bearer("local"), chatReply()}},
        {"cloud.claude",
         {"POST", "/v1/messages", "sk-ant",
          [](auto& r) { return headerIs(r, "x-api-key", "sk-ant"); },
          json{{"id", "msg_1"},
               {"type", "message"},
               {"role", "assistant"},
               {"content", {{{"type", "text"}, {"text", "你好"}}}},
               {"stop_reason", "end_turn"}}
              .dump()}},
        {"cloud.gemini",
         {"POST", "/v1beta/models/gemini-2.5-flash:generateContent", "gm-key",
          [](auto& r) { return headerIs(r, "x-goog-api-key", "gm-key"); },
          json{{"candidates",
                {{{"content", {{"role", "model"}, {"parts", {{{"text", "你好"}}}}}},
                  {"finishReason", "STOP"}}}}}
              .dump()}},
        {"cloud.deepl",
         {"POST", "/v2/translate", "deepl-key:fx",
          [](auto& r) { return headerIs(r, "Authorization", "DeepL-Auth-Key deepl-key:fx"); },
          json{{"translations", {{{"detected_source_language", "EN"}, {"text", "你好"}}}}}.dump()}},
        {"cloud.baidu",
         {"GET", "/api/trans/vip/translate", "20240001|baidu-secret",
          [](auto& r) { return r.query.find("appid=20240001") != std::string::npos; },
          R"({"from":"en","to":"zh","trans_result":[{"src":"Hello","dst":"你好"}]})"}},
        {"cloud.youdao",
         {"POST", "/api", "yd-app|yd-secret",
          [](auto& r) { return bodyContains(r, "appKey=yd-app"); },
          R"({"errorCode":"0","translation":["你好"]})"}},
        {"cloud.caiyun",
         {"POST", "/v1/translator", "cy-token",
          [](auto& r) { return headerIs(r, "X-Authorization", "token cy-token"); },
          R"({"target":["你好"],"rc":0})"}},
        {"cloud.niutrans",
         {"POST", "/NiuTransServer/translation", "nt-key",
          [](auto& r) { return bodyContains(r, "\"nt-key\""); },
          R"({"from":"en","to":"zh","tgt_text":"你好"})"}},
        {"cloud.google",
         {"POST", "/language/translate/v2", "g-key",
          [](auto& r) { return headerIs(r, "x-goog-api-key", "g-key"); },
          R"({"data":{"translations":[{"translatedText":"你好","detectedSourceLanguage":"en"}]}})"}},
        {"cloud.microsoft",
         {"POST", "/translate", "ms-key|eastasia",
          [](auto& r) { return headerIs(r, "Ocp-Apim-Subscription-Key", "ms-key"); },
          R"([{"translations":[{"text":"你好","to":"zh-Hans"}]}])"}},
        {"cloud.tencent",
         {"POST", "/", "AKIDtest|tc-secret|",
          [](auto& r) {
              // The slash closes the id, so a longer one that merely begins with AKIDtest would
              // not match.
              return r.header("Authorization").value_or("").find("Credential=AKIDtest/") !=
                     std::string::npos;
          },
          R"({"Response":{"TargetText":"你好","Source":"en","RequestId":"r-1"}})"}},
        {"cloud.aliyun",
         {"POST", "/", "LTAItest|ali-secret",
          [](auto& r) {
              // The parameters may travel in the body or in the query; either place is accepted.
              return bodyContains(r, "AccessKeyId=LTAItest") ||
                     r.query.find("AccessKeyId=LTAItest") != std::string::npos;
          },
          R"({"RequestId":"r-1","Data":{"Translated":"你好","WordCount":"1"},"Code":200})"}},
        {"cloud.volcengine",
         {"POST", "/", "AKLTtest|volc-secret",
          [](auto& r) {
              return r.header("Authorization").value_or("").find("Credential=AKLTtest/") !=
                     std::string::npos;
          },
          R"({"TranslationList":[{"Translation":"你好","DetectedSourceLanguage":"en"}],"ResponseMetadata":{"RequestId":"r-1"}})"}},
    };
}

} // namespace

TEST(EngineManagerWithKeyring,
     everyCatalogueServiceTranslatesWithItsCredentialFromTheSecretService) {
    // A service name of its own keeps these entries apart from those the program stores under
    // another name.
    auto keyring = std::make_shared<platform::KeychainSecretStore>("org.quillora.tests.engines");
    try {
        // Writes and removes a throwaway entry, because only a real write shows that the keyring
        // can be used. A SecretStoreError skips the test; any other exception fails it.
        keyring->setSecret(std::string("probe"), "probe");
        keyring->setSecret(std::nullopt, "probe");
    } catch (const SecretStoreError& error) {
        GTEST_SKIP() << "no usable Secret Service in this session: " << error.what();
    }

    test::TempDir dir;
    // The settings live in the temporary folder, so the base URL overrides set below do not touch
    // the user's own.
    UserDefaults defaults(dir / "defaults.json");
    LoopbackServer server;
    std::vector<std::string> asked;
    EngineManager manager(
        keyring, defaults,
        [&](const std::string& name, std::stop_token) {
            // Answering true lets the request go ahead; the names are kept so that the end of the
            // test can count how often the question was put.
            asked.push_back(name);
            return true;
        },
        NetworkService::session(),
        {{"cloud.tencent", server.baseURL()}, {"cloud.volcengine", server.baseURL()}});

    const auto cases = serviceCases();
    std::set<std::string> covered;
    // Walks the catalogue and not the table, so a service without a row is noticed.
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all()) {
        SCOPED_TRACE(d.id);
        auto found = cases.find(d.id);
        ASSERT_NE(found, cases.end()) << "no wire case for a catalogue service";
        const ServiceCase& c = found->second;
        covered.insert(d.id);

        if (!c.credential.empty()) manager.setAPIKey(c.credential, d.id);
        // Read from the store itself, not through the manager. With no credential saved, the
        // missing entry compares equal to the empty string.
        EXPECT_EQ(keyring->secret(d.id).value_or(""), c.credential); // it really is in the keyring
        // The chat services add their path to a base that already ends in /v1, while the others
        // add it to the bare address. Claude's /v1/messages does not match the prefix and so gets
        // the bare one.
        const bool chatFamily = c.path.find("/v1/chat") == 0;
        manager.setBaseURLOverride(chatFamily ? server.url("/v1") : server.baseURL(), d.id);

        server.clearRequests();
        // Set on every turn because rows share addresses: Tencent, Aliyun and Volcengine all use
        // POST /, each with a different reply.
        server.on(c.method, c.path, Reply::json(200, c.replyBody));
        const TranslationRequest request{"Hello", "en", "zh-Hans", std::nullopt};
        try {
            // The engine is built only now, after its credential and address are in place.
            EXPECT_EQ(manager.makeCloudEngine(d)->translate(request).text, "你好");
        } catch (const std::exception& error) {
            // Records the failure without ending the test, so one broken service does not hide the
            // results of those after it.
            ADD_FAILURE() << "translation failed: " << error.what();
            continue;
        }
        // Exactly one request: none would leave nothing to inspect below, and a second would mean
        // a repeat or an extra call.
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.lastRequest().method, c.method);
        EXPECT_TRUE(c.carriesCredential(server.lastRequest()))
            << "the request does not carry the stored credential";

        // Clearing the key through the manager must delete the keyring entry, not leave an empty
        // one behind.
        manager.setAPIKey(std::nullopt, d.id);
        EXPECT_FALSE(keyring->secret(d.id).has_value());
    }
    // `covered` is a set, so equal sizes also show that no two catalogue entries share an id.
    EXPECT_EQ(covered.size(), CloudEngineCatalog::all().size());
    EXPECT_EQ(asked.size(), CloudEngineCatalog::all().size()); // each request asked first
}
