/*
 * Checks that errors from the engines, system translation, history store and streams can be
 * handled through one base class. The first test throws every sample and reads it back as
 * DomainError, comparing message, domain and code, and passes the same pointer to FriendlyErrors.
 * The second goes the other way, from the base reference back to the concrete type and its
 * details.
 */
#include "core/Errors/DomainError.hpp"
#include "core/Base/Stream.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Models/TranslationError.hpp"
#include "core/Persistence/HistoryStoreError.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(DomainError, everyDomainErrorIsCaughtAsOneWithItsMessageDomainAndCode) {
    struct Case {
        std::exception_ptr error;
        std::string message;
        std::string domain;
        long code;
    };
    // Taking the argument by its own type keeps the concrete class in the exception pointer. A
    // parameter of type DomainError would slice each error down to the base.
    auto p = [](auto e) { return std::make_exception_ptr(e); };
    // A code has meaning only within its domain: 0 appears under several. It need not be the
    // number in the message either: http(503) has code 0 and keeps 503 in its text, while the
    // timeout error uses its 40 seconds as the code.
    const std::vector<Case> cases = {
        {p(CloudEngineError::http(503)), "服务返回错误（503）——请检查凭据 / 额度 / 区域",
         "Quillora.CloudEngine", 0},
        {p(CloudEngineError::consentDenied()), "已取消本次云端请求", "Quillora.CloudEngine", 5},
        {p(SystemTranslationError::packNotInstalled("apertium-fr-es")),
         "所需语言包未安装——请先安装 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）",
         "Quillora.SystemTranslation", 1},
        {p(SystemTranslationError::translatorDied()), "系统翻译进程意外退出，请重试",
         "Quillora.SystemTranslation", 2},
        {p(SystemTranslationTimeoutError(40)), "System Translation timed out after 40s",
         "Quillora.SystemTranslationTimeout", 40},
        {p(HeadlessSystemTranslation::Failure(
             HeadlessSystemTranslation::Failure::timeoutMessage())),
         "本地系统翻译响应超时，请重试", "Quillora.HeadlessTranslation", 0},
        {p(HistoryStoreError::step("database is locked")), "database is locked", "Quillora.Store",
         2},
        // SQLite without a message still gives a sentence.
        {p(HistoryStoreError::open("")), "未知错误", "Quillora.Store", 0},
        {p(TranslationError(TranslationError::Kind::noEngineAvailable)), "没有可用的翻译引擎",
         "Quillora.Translation", 0},
        {p(TranslationError::emptyInput()), "没有要翻译的文字", "Quillora.Translation", 2},
        {p(BrokenStreamError{}), "数据流意外中断", "Quillora.Stream", 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        try {
            std::rethrow_exception(cases[i].error);
        } catch (const DomainError& e) {
            EXPECT_EQ(e.message(), cases[i].message) << "case " << i;
            // Handlers that know only std::exception read what(), so it must carry the same
            // sentence as message().
            EXPECT_STREQ(e.what(), cases[i].message.c_str()) << "case " << i;
            EXPECT_EQ(e.domain(), cases[i].domain) << "case " << i;
            EXPECT_EQ(e.code(), cases[i].code) << "case " << i;
            EXPECT_EQ(FriendlyErrors::message(cases[i].error), cases[i].message) << "case " << i;
        } catch (...) {
            // Records the failure without leaving the loop, so the remaining rows are still
            // checked.
            ADD_FAILURE() << "case " << i << " is not a DomainError";
        }
    }
}

TEST(DomainError, theTypedDetailsSurviveTheCommonBase) {
    // Callers that tell failures apart by type and kind still can after catching the base.
    try {
        throw SystemTranslationError::packNotInstalled("apertium-eng-spa");
    } catch (const DomainError& e) {
        // The cast works because the error was caught by reference; catching by value would copy
        // only the base part and the result would be null.
        const auto* typed = dynamic_cast<const SystemTranslationError*>(&e);
        // Stops the test here, since the next lines dereference the pointer.
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->kind(), SystemTranslationError::Kind::packNotInstalled);
        EXPECT_EQ(typed->package(), "apertium-eng-spa");
    }
    try {
        throw CloudEngineError::http(429);
    } catch (const DomainError& e) {
        const auto* typed = dynamic_cast<const CloudEngineError*>(&e);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->status(), 429);
        EXPECT_EQ(*typed, CloudEngineError::http(429));
    }
    EXPECT_EQ(SystemTranslationTimeoutError(12).seconds(), 12u);
    // Equality covers the kind as well as the text: two step errors with "x" are equal, but step
    // and prepare with the same "x" are not.
    EXPECT_EQ(HistoryStoreError::step("x"), HistoryStoreError::step("x"));
    EXPECT_NE(HistoryStoreError::step("x"), HistoryStoreError::prepare("x"));
}
