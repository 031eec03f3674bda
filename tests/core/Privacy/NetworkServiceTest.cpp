// The shared network session against a real HTTP server on 127.0.0.1: what is sent, what comes
// back, what is refused before anything leaves, and how failures read.
#include "NetworkTestSupport.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <fstream>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <thread>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Code = URLError::Code;

namespace {

class NetworkServiceTest : public SessionTest {};

} // namespace

TEST_F(NetworkServiceTest, sendsMethodPathHeadersAndBodyAsGiven) {
    server.on("POST", "/v1/items", Reply::json(201, R"({"ok":true})"));
    HTTPRequest request = quickRequest(server.url("/v1/items?lang=zh-Hans&q=%E4%BD%A0"), "POST");
    request.headers = {{"X-First", "1"}, {"Content-Type", "application/json"}};
    request.body = std::string("{\"text\":\"你好\"}\0tail", 22);

    const HTTPResponse response = session.data(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/items");
    EXPECT_EQ(seen.query, "lang=zh-Hans&q=%E4%BD%A0");
    EXPECT_EQ(seen.params.find("q")->second, "你");
    EXPECT_EQ(seen.header("x-first"), "1");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, request.body) << "the body, NUL byte included, arrives as sent";
    EXPECT_FALSE(seen.hasHeader("Expect"));
}

TEST_F(NetworkServiceTest, addsNoContentTypeTheCallerDidNotAskFor) {
    server.on("*", "/put", Reply::text(200, "ok"));
    HTTPRequest request = quickRequest(server.url("/put"), "PUT");
    request.body = "raw";
    session.data(request);
    EXPECT_EQ(server.lastRequest().method, "PUT");
    EXPECT_EQ(server.lastRequest().body, "raw");
    EXPECT_FALSE(server.lastRequest().hasHeader("Content-Type"));

    session.data(quickRequest(server.url("/put"), "DELETE"));
    EXPECT_EQ(server.lastRequest().method, "DELETE");
    EXPECT_EQ(server.lastRequest().body, "");
}

TEST_F(NetworkServiceTest, returnsAnyStatusWithItsHeadersAndTheFinalURL) {
    server.on("GET", "/missing",
              Reply::text(404, "没有", "text/plain; Charset=\"GB18030\"").withHeader("X-Id", "7"));
    const HTTPResponse response = session.data(quickRequest(server.url("/missing")));
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.isSuccess());
    EXPECT_EQ(response.body, "没有");
    EXPECT_EQ(response.header("x-id"), "7");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "text/plain; Charset=\"GB18030\"");
    EXPECT_EQ(response.textEncodingName(), "gb18030");
    EXPECT_EQ(response.header("X-Absent"), std::nullopt);
    EXPECT_EQ(response.url, server.url("/missing"));

    HTTPRequest head = quickRequest(server.url("/missing"), "HEAD");
    const HTTPResponse headResponse = session.data(head);
    EXPECT_EQ(headResponse.status, 404);
    EXPECT_EQ(headResponse.header("X-Id"), "7");
    EXPECT_EQ(headResponse.body, "");
    EXPECT_EQ(server.lastRequest().method, "HEAD");
}

TEST_F(NetworkServiceTest, decodesCompressedBodies) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "第" + std::to_string(i) + "行 line\n";
    server.on("GET", "/packed", Reply::text(200, text).compressed());
    HTTPRequest request = quickRequest(server.url("/packed"));
    request.maxBodyBytes = text.size(); // the cap counts decoded bytes
    const HTTPResponse response = session.data(request);
    EXPECT_TRUE(response.header("Content-Encoding").has_value());
    EXPECT_TRUE(response.body == text);
}

TEST(HTTPResponse, textEncodingNameIsTheLowerCasedCharsetOfContentType) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"text/html; charset=UTF-8", "utf-8"},
        {"text/html;charset=\"Shift_JIS\"", "shift_jis"},
        {"text/html; q=1; CHARSET = gbk ; x=y", "gbk"},
        {"application/json", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain; format=flowed", std::nullopt},
    };
    for (const auto& [contentType, expected] : cases) {
        HTTPResponse response;
        response.headers = {{"content-type", contentType}};
        EXPECT_EQ(response.textEncodingName(), expected) << contentType;
    }
    EXPECT_EQ(HTTPResponse{}.textEncodingName(), std::nullopt);
}

TEST_F(NetworkServiceTest, refusesHeadersAndMethodsThatCouldSplitTheRequest) {
    server.on("GET", "/x", Reply::text(200, "ok"));
    const std::vector<std::pair<std::string, std::string>> badHeaders{
        {"X-Note", "a\r\nX-Injected: 1"},
        {"X-Note", "line\nbreak"},
        {"X-Note", "carriage\rreturn"},
        {"X-Note", std::string("nul\0byte", 8)},
        {"Bad Name", "v"},
        {"Bad:Name", "v"},
        {"", "v"},
        {"名字", "v"},
    };
    for (const auto& header : badHeaders) {
        HTTPRequest request = quickRequest(server.url("/x"));
        request.headers = {{"Authorization", "Bearer fine"}, header};
        EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::invalidRequestHeader)
            << "header name \"" << header.first << "\"";
    }
    for (const std::string& method : std::vector<std::string>{"GE T", "", "POST\r\n"}) {
        EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/x"), method)); }),
                  Code::invalidRequestMethod);
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(URLError(Code::invalidRequestHeader).message(), "请求头含有非法字符，已拒绝发送");
}

TEST_F(NetworkServiceTest, refusesPlainHTTPToHostsOutsideThisMachineAndTheLocalNetwork) {
    // All refused before any connection or DNS look-up, so none of these leaves the machine.
    for (const std::string& url :
         std::vector<std::string>{"http://example.com/", "http://8.8.8.8/", "http://134744072/",
                                  "HTTP://Example.COM:80/x", "http://[2001:4860:4860::8888]/",
                                  "http://printer./", "http://127.0.0.1.nip.io/"}) {
        try {
            session.data(quickRequest(url));
            ADD_FAILURE() << url << " was not refused";
        } catch (const URLError& error) {
            EXPECT_EQ(error.urlCode(), Code::secureConnectionRequired) << url;
            EXPECT_EQ(error.code(), -1022);
            EXPECT_EQ(error.domain(), "Quillora.URL");
            EXPECT_EQ(error.message(),
                      "此地址只允许使用 HTTPS 安全连接；明文 HTTP 仅限本机和局域网地址");
        }
    }
}

TEST_F(NetworkServiceTest, plainHTTPReachesThisMachineByAddressAndByName) {
    server.on("GET", "/here", Reply::text(200, "here"));
    const std::string port = std::to_string(server.port());
    for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:" + port + "/here",
                                                           "http://localhost:" + port + "/here",
                                                           "HTTP://LOCALHOST:" + port + "/here"})
        EXPECT_EQ(session.data(quickRequest(url)).body, "here") << url;
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(NetworkServiceTest, refusesEverySchemeButHTTPAndHTTPS) {
    const std::string port = std::to_string(server.port());
    for (const std::string& url : std::vector<std::string>{
             "file:///etc/passwd", "ftp://127.0.0.1:" + port + "/", "data:text/plain,hi",
             "gopher://127.0.0.1/", "127.0.0.1:" + port + "/x", "/relative/path", "",
             "localhost:" + port})
        EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(url)); }), Code::unsupportedURL)
            << "\"" << url << "\"";
    for (const std::string& url :
         std::vector<std::string>{"http://exa mple.com/", "https://", "http://127.0.0.1:99999/"})
        EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(url)); }), Code::badURL) << url;
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NetworkServiceTest, connectionRefusedIsCannotConnectToHost) {
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(urlErrorOf([&] {
                  session.data(
                      quickRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/"));
              }),
              Code::cannotConnectToHost);
}

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files for httplib's TLS server.
void writeSelfSignedCertificate(const std::filesystem::path& certificate,
                                const std::filesystem::path& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    ASSERT_NE(pkey, nullptr);
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());
    FILE* certFile = std::fopen(certificate.c_str(), "w");
    FILE* keyFile = std::fopen(key.c_str(), "w");
    ASSERT_TRUE(certFile && keyFile);
    PEM_write_X509(certFile, x509);
    PEM_write_PrivateKey(keyFile, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(certFile);
    std::fclose(keyFile);
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

} // namespace

TEST_F(NetworkServiceTest, verifiesCertificatesAndFailsTLSToAPlainServer) {
    TempDir dir;
    writeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem");
    httplib::SSLServer tlsServer((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    ASSERT_TRUE(tlsServer.is_valid());
    tlsServer.set_keep_alive_timeout(0);
    std::atomic<int> served{0};
    tlsServer.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++served;
        response.set_content("secret", "text/plain");
    });
    const int port = tlsServer.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { tlsServer.listen_after_bind(); });

    // The certificate is signed by nobody we trust: the handshake fails, nothing is served.
    EXPECT_EQ(urlErrorOf([&] {
                  session.data(quickRequest("https://127.0.0.1:" + std::to_string(port) + "/"));
              }),
              Code::serverCertificateUntrusted);
    EXPECT_EQ(served.load(), 0);
    tlsServer.stop();
    listener.join();

    // https to a server that speaks plain HTTP.
    EXPECT_EQ(urlErrorOf([&] {
                  session.data(
                      quickRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
              }),
              Code::secureConnectionFailed);
}

TEST(URLError, everyCodeHasAChineseMessageAndItsFamiliarNumber) {
    EXPECT_EQ(URLError(Code::timedOut).code(), -1001);
    EXPECT_EQ(URLError(Code::dataLengthExceedsMaximum).code(), -1103);
    EXPECT_EQ(URLError(Code::cannotWriteToFile).code(), -3003);
    for (Code code : {Code::unknown,
                      Code::badURL,
                      Code::timedOut,
                      Code::unsupportedURL,
                      Code::cannotFindHost,
                      Code::cannotConnectToHost,
                      Code::networkConnectionLost,
                      Code::httpTooManyRedirects,
                      Code::badServerResponse,
                      Code::cannotDecodeContentData,
                      Code::secureConnectionRequired,
                      Code::dataLengthExceedsMaximum,
                      Code::secureConnectionFailed,
                      Code::serverCertificateUntrusted,
                      Code::invalidRequestHeader,
                      Code::invalidRequestMethod,
                      Code::credentialRedirectRefused,
                      Code::cannotResumeDownload,
                      Code::localAddressRefused,
                      Code::cannotCreateFile,
                      Code::cannotWriteToFile}) {
        const URLError error(code);
        EXPECT_EQ(error.domain(), "Quillora.URL");
        EXPECT_STREQ(error.what(), error.message().c_str());
        // Every message is Chinese text (contains bytes of a multi-byte UTF-8 sequence).
        EXPECT_TRUE(std::any_of(error.message().begin(), error.message().end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0xE0;
        })) << URLError::nameOf(code);
    }
}

TEST_F(NetworkServiceTest, failuresNameNoURLHeaderOrBodyInLogsOrMessages) {
    ScopedLogCapture capture;
    server.on("GET", "/fine", Reply::text(200, "ok"));
    HTTPRequest fine = quickRequest(server.url("/fine"));
    fine.headers = {{"X-Api-Key", "sk-live-abcdef123456"}};
    session.data(fine);
    EXPECT_EQ(capture.sink().allText(), "") << "a request that works logs nothing";

    auto stall = Gate::make();
    server.on("POST", "/private-path", Reply::text(200, "late").withHeadGate(stall));
    HTTPRequest request = quickRequest(server.url("/private-path?token=tok-98765"), "POST");
    request.headers = {{"X-Api-Key", "sk-live-abcdef123456"}};
    request.body = "user text 你好";
    request.timeout = 150ms;
    std::string message;
    try {
        session.data(request);
    } catch (const URLError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "网络请求超时");
    const std::string logged = capture.sink().allText();
    EXPECT_NE(logged.find("timedOut"), std::string::npos) << logged;
    for (const std::string& secret :
         std::vector<std::string>{"private-path", "tok-98765", "sk-live", "127.0.0.1", "你好",
                                  std::to_string(server.port())})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " leaked into: " << logged;
}

TEST_F(NetworkServiceTest, manyThreadsShareTheSession) {
    server.on("GET", "/echo", [](const RecordedRequest& request) {
        return Reply::text(200, request.params.find("n")->second);
    });
    constexpr int threads = 12, perThread = 15;
    std::atomic<int> correct{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::string n = std::to_string(t * 1000 + i);
                    try {
                        if (session.data(quickRequest(server.url("/echo?n=" + n))).body == n)
                            ++correct;
                    } catch (const URLError& error) {
                        std::lock_guard lock(failuresMutex);
                        failures.push_back(std::string(URLError::nameOf(error.urlCode())) +
                                           " curl " + std::to_string(error.curlCode()));
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(correct.load(), threads * perThread);
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(threads * perThread));
}
