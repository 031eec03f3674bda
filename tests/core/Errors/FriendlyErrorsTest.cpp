/*
 * Tests how a caught failure becomes something the user reads. CloudFailurePolicy::decide takes
 * the error and an engine name and chooses between an error with an action button and a local
 * translation with a notice. FriendlyErrors::brief gives a short label for the same error, and
 * FriendlyErrors::message a full sentence. Errors travel as exception pointers, so the tables can
 * also hold library exceptions and thrown values that are no exception class.
 */
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Base/LineSplitter.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Models/TranslationError.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Privacy/URLError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <new>

using namespace quillora;

namespace {

using Decision = CloudFailurePolicy::Decision;
// Covers the errors that are solved in the settings. A row with another action, such as the retry
// after a keyring failure, has to build its ShowError in full.
Decision show(std::string message) {
    return CloudFailurePolicy::ShowError{
        {std::move(message), FriendlyErrorAdvice::Action::openSettings, "去设置"}};
}
Decision fallback(std::string notice) {
    return CloudFailurePolicy::FallbackToLocal{std::move(notice)};
}

// The refusal of the shared network session and an ordinary no-connection failure share the
// code -1009; only the domain tells them apart.
const DomainError privacyRefusal("Quillora.Privacy", -1009, "隐私模式已开启，已拦截网络请求");
// Being a plain DomainError, it can be recognised by domain and code only, not by its C++ type.
const DomainError noConnection("Quillora.URL", -1009, "网络连接已断开");

// Provokes a real parser exception instead of building one by hand. The null at the end is reached
// only if the parse does not throw.
std::exception_ptr jsonDecodingError() {
    try {
        auto parsed = nlohmann::json::parse("{not json");
        (void)parsed;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

// A missing key and statuses 401 and 403 are shown, because falling back would hide a credential
// the user has to correct. A 429, a 500 or a lost connection falls back to the local engine with a
// notice. Privacy mode gives the same notice whether the engine or the network session refused.
// The unknown, such as a thrown 42, falls back too instead of escaping.
TEST(CloudFailurePolicy, decisionTable) {
    struct Case {
        std::exception_ptr error;
        Decision expected;
        std::string brief;
    };
    auto p = [](auto e) { return std::make_exception_ptr(e); };
    const std::vector<Case> cases = {
        {p(CloudEngineError::missingKey()), show("「DeepL」需要你自己的 API Key（只存本机密钥环）"),
         "未配置 API Key"},
        // A keyring that did not give the key: its own sentence, and the same request again.
        {p(SecretStoreError(SecretStoreError::Kind::unavailable,
                            "未能读取凭据：系统密钥环没有及时响应。")),
         CloudFailurePolicy::ShowError{{"未能读取凭据：系统密钥环没有及时响应。",
                                        FriendlyErrorAdvice::Action::retry, "重试"}},
         "未能读取密钥环"},
        {p(CloudEngineError::http(401)), show("「DeepL」的 API Key 无效或没有权限（401）"),
         "Key 无效（401）"},
        {p(CloudEngineError::http(403)), show("「DeepL」的 API Key 无效或没有权限（403）"),
         "Key 无效（403）"},
        {p(CloudEngineError::http(429)), fallback("「DeepL」请求太频繁被限流，已用本地引擎翻译"),
         "限流，稍后再试"},
        {p(CloudEngineError::http(500)), fallback("「DeepL」暂不可用，已用本地引擎翻译"),
         "请求失败（500）"},
        {p(CloudEngineError::http(-1)), fallback("「DeepL」暂不可用，已用本地引擎翻译"),
         "请求失败（-1）"},
        {p(CloudEngineError::badURL()), fallback("「DeepL」暂不可用，已用本地引擎翻译"),
         "地址无效"},
        {p(CloudEngineError::emptyResponse()), fallback("「DeepL」暂不可用，已用本地引擎翻译"),
         "没有结果"},
        {p(CloudEngineError::privacyBlocked()), fallback("隐私模式不联网，这条已用本地引擎翻译"),
         "隐私模式已拦截"},
        {p(CloudEngineError::consentDenied()), fallback("已取消发送云端，这条改用本地引擎翻译"),
         "已取消云端请求"},
        {p(privacyRefusal), fallback("隐私模式不联网，这条已用本地引擎翻译"), "隐私模式已拦截"},
        {p(noConnection), fallback("网络不给力，已用本地引擎翻译"), "网络不可用"},
        // The network worked; the answer was stopped for its size.
        {p(URLError(URLError::Code::dataLengthExceedsMaximum)),
         fallback("「DeepL」的回复过长，已停止接收并用本地引擎翻译"), "回复过长，已停止接收"},
        {p(LineTooLongError(1024 * 1024)),
         fallback("「DeepL」的回复过长，已停止接收并用本地引擎翻译"), "回复过长，已停止接收"},
        {p(URLError(URLError::Code::timedOut)), fallback("网络不给力，已用本地引擎翻译"),
         "网络不可用"},
        {jsonDecodingError(), fallback("「DeepL」暂不可用，已用本地引擎翻译"), "翻译失败"},
        {p(42), fallback("「DeepL」暂不可用，已用本地引擎翻译"), "翻译失败"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The engine name goes between the brackets of those sentences that mention it; the brief
        // label takes no name.
        EXPECT_EQ(CloudFailurePolicy::decide(cases[i].error, "DeepL"), cases[i].expected)
            << "case " << i;
        EXPECT_EQ(FriendlyErrors::brief(cases[i].error), cases[i].brief) << "case " << i;
    }
}

TEST(CloudFailurePolicy, anEmptyEngineNameLeavesTheBracketsEmpty) {
    // This overload takes the error itself, without an exception pointer.
    EXPECT_EQ(CloudFailurePolicy::decide(CloudEngineError::http(502), ""),
              fallback("「」暂不可用，已用本地引擎翻译"));
}

TEST(CloudEngineError, messagesAndEquality) {
    EXPECT_EQ(CloudEngineError::http(429).message(),
              "服务返回错误（429）——请检查凭据 / 额度 / 区域");
    EXPECT_EQ(CloudEngineError::http(-1).message(), "服务返回错误（-1）——请检查凭据 / 额度 / 区域");
    EXPECT_EQ(CloudEngineError::missingKey().message(), "未填写（或不完整的）服务凭据");
    // The status is part of equality, so 400 and 401 differ although both are http errors.
    EXPECT_NE(CloudEngineError::http(400), CloudEngineError::http(401));
    EXPECT_EQ(CloudEngineError::http(400), CloudEngineError::http(400));
    EXPECT_NE(CloudEngineError::badURL(), CloudEngineError::emptyResponse());
    // The boundary lies between 399 and 400: redirect statuses pass, and 400 is the first to
    // throw.
    EXPECT_NO_THROW(ensureOK(399));
    EXPECT_NO_THROW(ensureOK(200));
    EXPECT_THROW(ensureOK(400), CloudEngineError);
}

TEST(FriendlyErrors, messageIsTheUsersSentenceForEveryKindOfFailure) {
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    auto p = [](auto e) { return std::make_exception_ptr(e); };
    // Exceptions with a text of their own show it unchanged. An empty text, a thrown int or
    // string, and a null pointer all end in the same placeholder. A thrown std::string is not
    // read, because it does not derive from std::exception.
    const std::vector<Case> cases = {
        {p(privacyRefusal), "隐私模式已开启，已拦截网络请求"},
        {p(CloudEngineError::missingKey()), "未填写（或不完整的）服务凭据"},
        {p(TranslationError::emptyInput()), "没有要翻译的文字"},
        {p(std::runtime_error("磁盘已满")), "磁盘已满"},
        // Not the library's English name of the error.
        {p(std::bad_alloc()), "内存不足"},
        // Nothing to show: a Chinese placeholder, never an English one.
        {p(std::runtime_error("")), "未知错误"},
        {p(42), "未知错误"},
        {p(std::string("thrown text")), "未知错误"},
        {nullptr, "未知错误"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(FriendlyErrors::message(cases[i].error), cases[i].expected) << "case " << i;
    // These two calls pass the exception directly and must give the same sentences as the pointer
    // form.
    EXPECT_EQ(FriendlyErrors::message(noConnection), "网络连接已断开");
    EXPECT_EQ(FriendlyErrors::message(std::logic_error("坏了")), "坏了");
}
