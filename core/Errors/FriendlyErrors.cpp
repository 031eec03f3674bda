/*
 * Turns a failure into the sentence the user reads and the step the translator takes next. Both
 * decide and brief sort the error with classify and then choose by class, while message skips the
 * classes and takes the error's own text. The overloads for an exception_ptr rethrow the held
 * exception to recover its real type and pass it to the overload for a std::exception.
 */
#include "core/Errors/FriendlyErrors.hpp"

#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <new>
#include <stdexcept>

namespace quillora {
namespace {

// Domains are compared whole and case-sensitively. A thrower that spells one differently ends in
// Class::other.
constexpr std::string_view privacyDomain = "Quillora.Privacy";
constexpr std::string_view urlDomain = "Quillora.URL";
// URLError::Code::dataLengthExceedsMaximum: the answer passed the session's size cap.
constexpr long urlDataLengthExceedsMaximum = -1103;
// LineTooLongError: one line of a streamed answer passed the line cap.
constexpr std::string_view lineTooLongDomain = "Quillora.LineTooLong";

// The order of classification: the cloud engine's own error, then a keyring that could not
// give the credential (the key is unknown, not missing), then the privacy refusal of the
// network session (by its domain alone: its code equals the no-connection code), then an
// answer stopped for its size (the network worked: "no network" would mislead), then any
// other error of the URL loading system, then everything else.
enum class Class { cloud, keyring, privacy, tooLarge, network, other };

// The first match wins. The casts look at the dynamic type, so the error must arrive by reference:
// a copy sliced to std::exception would end as other.
Class classify(const std::exception& e) {
    if (dynamic_cast<const CloudEngineError*>(&e)) return Class::cloud;
    if (dynamic_cast<const SecretStoreError*>(&e)) return Class::keyring;
    if (const auto* d = dynamic_cast<const DomainError*>(&e)) {
        if (d->domain() == privacyDomain) return Class::privacy;
        if (d->domain() == lineTooLongDomain) return Class::tooLarge;
        // Must stand before the general URL test. Quillora.URL with code -1103 gives tooLarge,
        // with any other code network; in the opposite order -1103 would be reported as a network
        // failure.
        if (d->domain() == urlDomain && d->code() == urlDataLengthExceedsMaximum)
            return Class::tooLarge;
        if (d->domain() == urlDomain) return Class::network;
    }
    // Reached by a DomainError of any other domain and by ordinary exceptions such as
    // std::bad_alloc.
    return Class::other;
}

// Calls f with the exception the pointer holds. f runs inside the handler, while the exception is
// certainly alive, so it must return a value and not keep the reference. A null pointer or a
// thrown non-exception falls through to the substitute below.
template <class F> auto withException(std::exception_ptr error, F&& f) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return f(e);
    } catch (...) {
    }
    // Classified as other, and neither decide nor brief reads what() for that class, so this
    // English text does not reach the user.
    static const std::runtime_error unknown("unknown");
    return f(unknown);
}

} // namespace

CloudFailurePolicy::Decision CloudFailurePolicy::decide(const std::exception& error,
                                                        const std::string& n) {
    const std::string unavailable = "「" + n + "」暂不可用，已用本地引擎翻译";
    const std::string privacyNotice = "隐私模式不联网，这条已用本地引擎翻译";
    switch (classify(error)) {
    case Class::cloud: {
        // classify has already established the type with dynamic_cast, so a static_cast is enough
        // here.
        const auto& e = static_cast<const CloudEngineError&>(error);
        switch (e.kind()) {
        case CloudEngineError::Kind::missingKey:
            return ShowError{{"「" + n + "」需要你自己的 API Key（只存本机密钥环）",
                              FriendlyErrorAdvice::Action::openSettings, "去设置"}};
        case CloudEngineError::Kind::http:
            // Falling back would hide a credential that fails on every request, so 401 and 403
            // stop and lead to the settings. 429 and the remaining statuses, 500 for example, go
            // on with the local engine.
            if (e.status() == 401 || e.status() == 403)
                return ShowError{
                    {"「" + n + "」的 API Key 无效或没有权限（" + std::to_string(e.status()) + "）",
                     FriendlyErrorAdvice::Action::openSettings, "去设置"}};
            if (e.status() == 429)
                return FallbackToLocal{"「" + n + "」请求太频繁被限流，已用本地引擎翻译"};
            return FallbackToLocal{unavailable};
        case CloudEngineError::Kind::badURL:
        case CloudEngineError::Kind::emptyResponse:
            return FallbackToLocal{unavailable};
        case CloudEngineError::Kind::privacyBlocked:
            // Same notice as for Class::privacy below: the user sees no difference between a
            // refusal by the engine and one by the network session.
            return FallbackToLocal{privacyNotice};
        case CloudEngineError::Kind::consentDenied:
            return FallbackToLocal{"已取消发送云端，这条改用本地引擎翻译"};
        }
        // Only a kind outside the cases above gets here. The switch has no default, so compiler
        // warnings can point out a newly added kind.
        return FallbackToLocal{unavailable};
    }
    case Class::keyring:
        // The keyring's own sentence; the same request may pass once it answers again.
        return ShowError{{static_cast<const SecretStoreError&>(error).message(),
                          FriendlyErrorAdvice::Action::retry, "重试"}};
    case Class::privacy:
        return FallbackToLocal{privacyNotice};
    case Class::tooLarge:
        return FallbackToLocal{"「" + n + "」的回复过长，已停止接收并用本地引擎翻译"};
    case Class::network:
        return FallbackToLocal{"网络不给力，已用本地引擎翻译"};
    case Class::other:
        return FallbackToLocal{unavailable};
    }
    return FallbackToLocal{unavailable};
}

CloudFailurePolicy::Decision CloudFailurePolicy::decide(std::exception_ptr error,
                                                        const std::string& engineName) {
    // The lambda may capture engineName by reference because it runs before this call returns. A
    // null pointer yields the notice that the engine is unavailable.
    return withException(error, [&](const std::exception& e) { return decide(e, engineName); });
}

// DomainError is tested first because its message is already written for the user. An empty text,
// or a null what(), leaves text empty and becomes unknownMessage at the end.
std::string FriendlyErrors::message(const std::exception& error) {
    std::string text;
    if (const auto* domain = dynamic_cast<const DomainError*>(&error))
        text = domain->message();
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        text = "内存不足"; // rather than the library's English name of the error
    else if (const char* what = error.what())
        text = what;
    return text.empty() ? std::string(unknownMessage) : text;
}

// Does not go through withException: its substitute carries the text "unknown", which message
// would return as if it were a real sentence.
std::string FriendlyErrors::message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return message(e);
    } catch (...) {
    }
    return unknownMessage;
}

// Uses the same classes as decide but names neither the engine nor the fallback, so it also fits
// where no local translation follows.
std::string FriendlyErrors::brief(const std::exception& error) {
    switch (classify(error)) {
    case Class::cloud: {
        const auto& e = static_cast<const CloudEngineError&>(error);
        switch (e.kind()) {
        case CloudEngineError::Kind::missingKey:
            return "未配置 API Key";
        case CloudEngineError::Kind::badURL:
            return "地址无效";
        case CloudEngineError::Kind::emptyResponse:
            return "没有结果";
        case CloudEngineError::Kind::privacyBlocked:
            return "隐私模式已拦截";
        case CloudEngineError::Kind::consentDenied:
            return "已取消云端请求";
        case CloudEngineError::Kind::http:
            // The status is added only where it tells the user something: 403 and 500 show their
            // number, 429 gets a phrase of its own.
            if (e.status() == 401 || e.status() == 403)
                return "Key 无效（" + std::to_string(e.status()) + "）";
            if (e.status() == 429) return "限流，稍后再试";
            return "请求失败（" + std::to_string(e.status()) + "）";
        }
        return "翻译失败";
    }
    case Class::keyring:
        return "未能读取密钥环";
    case Class::privacy:
        return "隐私模式已拦截";
    case Class::tooLarge:
        return "回复过长，已停止接收";
    case Class::network:
        return "网络不可用";
    case Class::other:
        return "翻译失败";
    }
    return "翻译失败";
}

std::string FriendlyErrors::brief(std::exception_ptr error) {
    // A null pointer or a thrown non-exception gives the phrase of Class::other.
    return withException(error, [](const std::exception& e) { return brief(e); });
}

} // namespace quillora
