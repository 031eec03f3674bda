/*
 * Checks the header text and signature that the TC3 signer produces against fixed values computed
 * outside the C++ code. The worked example goes step by step, from the canonical request through
 * its hash to the full authorization header, so a failure shows which stage went wrong. The later
 * tests cover the UTC day boundary, non-ASCII credentials and the effect of changing one input at
 * a time. Time is passed in as Unix seconds, so these tests need no clock, server or shared state.
 */
#include "core/Engines/TencentTC3Signer.hpp"
#include "core/Engines/SigningKit.hpp"
#include "tests/support/ForeignTimeZone.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quillora;

namespace {

using test::ForeignTimeZone;

// Returns the text after the last "Signature=", a marker of 10 characters. It relies on the marker
// being present and on the signature being the header's final field.
std::string signatureOf(const std::string& authorization) {
    return authorization.substr(authorization.rfind("Signature=") + 10);
}

} // namespace

// Independent values below come from this Python (3.11, hmac/hashlib), called as noted:
//   import hmac, hashlib
//   def h(k, m): return hmac.new(k, m.encode(), hashlib.sha256).digest()
//   def tc3(host, svc, sid, skey, body, ts, date):
//       canon = ("POST\n/\n\ncontent-type:application/json; charset=utf-8\nhost:" + host
//                + "\n\ncontent-type;host\n" + hashlib.sha256(body).hexdigest())
//       sts = "TC3-HMAC-SHA256\n%d\n%s/%s/tc3_request\n%s" % (
//           ts, date, svc, hashlib.sha256(canon.encode()).hexdigest())
//       key = h(h(h(("TC3" + skey).encode(), date), svc), "tc3_request")
//       return hmac.new(key, sts.encode(), hashlib.sha256).hexdigest()

// The worked example of Tencent Cloud's "Signature v3" documentation (CVM DescribeInstances,
// signed headers content-type;host): its canonical-request hash and its signature, which
// tc3() above reproduces too.
TEST(TencentTC3Signer, reproducesThePublishedWorkedExample) {
    const std::string body =
        R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], "Name": "instance-name"}]})";
    const std::string host = "cvm.tencentcloudapi.com";
    const std::string canonical =
        TencentTC3Signer::canonicalRequest(host, SigningKit::sha256Hex(body));
    EXPECT_EQ(
        canonical,
        "POST\n/\n\ncontent-type:application/json; charset=utf-8\nhost:cvm.tencentcloudapi.com\n\n"
        "content-type;host\n" +
            SigningKit::sha256Hex(body));
    // Checking this hash separately tells a mistake in the canonical text from one in the key
    // derivation or the final HMAC.
    EXPECT_EQ(SigningKit::sha256Hex(canonical),
              "5ffe6a04c0664d6b969fab9a13bdab201d63ee709638e2749d62a09ca18d7031");

    // 1551113065 is 2019-02-25 16:44:25 UTC, which gives the date in the credential scope.
    EXPECT_EQ(TencentTC3Signer::authorization(host, "cvm", "AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE",
                                              "Gu5t9xGARNpq86cd98joQYCN3EXAMPLE", body, 1551113065),
              "TC3-HMAC-SHA256 "
              "Credential=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE/2019-02-25/cvm/tc3_request, "
              "SignedHeaders=content-type;host, "
              "Signature=72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168");
}

// tc3("tmt.tencentcloudapi.com", "tmt", "id", "key", b"", 1551139199, "2019-02-25") and the
// same one second later with "2019-02-26".
TEST(TencentTC3Signer, midnightChangesTheScopeAndTheKeyAndAnEmptyBodyIsValid) {
    // Los Angeles is eight hours behind UTC in February, so both stamps fall on 25 February there.
    // A scope date taken from local time would fail the second expectation.
    ForeignTimeZone zone("America/Los_Angeles");
    const std::string before = TencentTC3Signer::authorization("tmt.tencentcloudapi.com", "tmt",
                                                               "id", "key", "", 1551139199);
    // 1551139200 is 17953 * 86400, the first second of 26 February in UTC.
    const std::string after = TencentTC3Signer::authorization("tmt.tencentcloudapi.com", "tmt",
                                                              "id", "key", "", 1551139200);
    EXPECT_EQ(before, "TC3-HMAC-SHA256 Credential=id/2019-02-25/tmt/tc3_request, "
                      "SignedHeaders=content-type;host, "
                      "Signature=4aeffd215c529a85b1ce4d3cdb071d9d7435c63b8a0e9c9cb85356e9028b191e");
    EXPECT_EQ(after, "TC3-HMAC-SHA256 Credential=id/2019-02-26/tmt/tc3_request, "
                     "SignedHeaders=content-type;host, "
                     "Signature=efdfacab37b78dc294a2c97b70b569a90f90e44aec73dcbcb294dc4445c0b240");
    // The last 64 characters of the canonical request are the payload hash. For an empty body that
    // is the SHA-256 of zero bytes, not a blank line.
    const std::string canonical =
        TencentTC3Signer::canonicalRequest("h", SigningKit::sha256Hex(""));
    EXPECT_EQ(canonical.substr(canonical.size() - 64),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TencentTC3Signer, aNonASCIISecretIsKeyMaterialOnlyAndTheIdGoesInUnencoded) {
    // python3: tc3("tmt.tencentcloudapi.com", "tmt", "AKID测试", "密钥Ωkey",
    //              '{"SourceText":"你好"}'.encode(), 1700000000, "2023-11-14")
    const std::string header =
        TencentTC3Signer::authorization("tmt.tencentcloudapi.com", "tmt", "AKID测试", "密钥Ωkey",
                                        R"({"SourceText":"你好"})", 1700000000);
    EXPECT_EQ(header, "TC3-HMAC-SHA256 Credential=AKID测试/2023-11-14/tmt/tc3_request, "
                      "SignedHeaders=content-type;host, "
                      "Signature=a9c17522d315f2996c62698a65342aeb44f01367dff0dd840045fafbd93548db");
    // The secret feeds the HMAC key, so its text must not show up in the header, while the id
    // does.
    EXPECT_EQ(header.find("密钥"), std::string::npos);
}

TEST(TencentTC3Signer, everyInputChangesTheSignatureAndTheSameInputsGiveTheSameHeader) {
    // Compares signatures instead of whole headers: a new service name also changes the visible
    // scope, which would make the headers differ even if the signature did not.
    const auto sign = [](std::string host, std::string service, std::string key, std::string body,
                         long ts) {
        return signatureOf(TencentTC3Signer::authorization(host, service, "id", key, body, ts));
    };
    const std::string base = sign("tmt.tencentcloudapi.com", "tmt", "key", "{\"a\":1}", 1700000000);
    EXPECT_EQ(base, sign("tmt.tencentcloudapi.com", "tmt", "key", "{\"a\":1}", 1700000000));
    EXPECT_NE(base, sign("tmt.tencentcloudapi.com", "tmt", "key", "{\"a\":2}", 1700000000))
        << "body";
    EXPECT_NE(base, sign("127.0.0.1:8080", "tmt", "key", "{\"a\":1}", 1700000000)) << "host";
    EXPECT_NE(base, sign("tmt.tencentcloudapi.com", "ocr", "key", "{\"a\":1}", 1700000000))
        << "service";
    // One second later is still 2023-11-14, so the scope and derived key stay the same and the
    // difference comes from the timestamp in the string to sign.
    EXPECT_NE(base, sign("tmt.tencentcloudapi.com", "tmt", "key", "{\"a\":1}", 1700000001))
        << "timestamp";
    EXPECT_NE(base, sign("tmt.tencentcloudapi.com", "tmt", "kez", "{\"a\":1}", 1700000000))
        << "secret";
    // A SHA-256 HMAC has 32 bytes, hence 64 hex digits.
    EXPECT_EQ(base.size(), 64u);
}
