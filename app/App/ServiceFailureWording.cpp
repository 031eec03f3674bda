#include "app/App/ServiceFailureWording.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Privacy/URLError.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace quillora::app {

namespace {

// The keyring's own sentence, which already says what was not done (saved, removed, read)
// and why; a thread that could not start; else none.
std::optional<std::string> keyringOrThreadFailure(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreError& e) {
        return e.message();
    } catch (const DomainError& e) {
        if (e.domain() == BackgroundThreads::startFailureDomain) return e.message();
    } catch (...) {
    }
    return std::nullopt;
}

// What is left once the service's own errors are worded: a credential the keyring refused or
// could not give back (no test ran: it would have proved the old one), a test that found no
// thread to run on (nothing was connected), else "连接失败：" with the reason, where a reply
// that is not the service's format says so in words rather than with the parser's English.
std::string otherFailure(std::exception_ptr error) {
    if (auto own = keyringOrThreadFailure(error)) return *own;
    const std::string connectionFailed = "连接失败：" + FriendlyErrors::message(error);
    if (!error) return connectionFailed;
    try {
        std::rethrow_exception(error);
    } catch (const nlohmann::json::exception&) {
        return "连接失败：服务返回的内容无法解析";
    } catch (...) {
    }
    return connectionFailed;
}

} // namespace

std::string ServiceFailureWording::cloudFailure(std::exception_ptr error, bool isLocalService) {
    if (!error) return otherFailure(error);
    try {
        std::rethrow_exception(error);
    } catch (const CloudEngineError& e) {
        if (e.kind() == CloudEngineError::Kind::missingKey) return "请先填写凭据";
        if (e.kind() == CloudEngineError::Kind::http && e.status() == 404 && isLocalService)
            return "模型不存在——点「获取本机模型」选择已安装的模型";
        return e.message();
    } catch (const URLError& e) {
        using Code = URLError::Code;
        switch (e.urlCode()) {
        case Code::cannotConnectToHost:
        case Code::cannotFindHost:
            return isLocalService ? "无法连接本机服务——请确认 Ollama 正在运行（ollama serve）"
                                  : "无法连接服务器，请检查网络或接口地址";
        case Code::timedOut:
            return "连接超时，请重试";
        case Code::secureConnectionRequired:
            return "系统安全策略拦截了该地址";
        default:
            break;
        }
    } catch (...) {
    }
    return otherFailure(error);
}

std::string ServiceFailureWording::credentialReadFailure(std::exception_ptr error) {
    if (auto own = keyringOrThreadFailure(error)) return *own;
    return "未能读取凭据：" + FriendlyErrors::message(error);
}

std::string ServiceFailureWording::auxFailure(std::exception_ptr error) {
    if (!error) return otherFailure(error);
    try {
        std::rethrow_exception(error);
    } catch (const CloudEngineError& e) {
        if (e.kind() == CloudEngineError::Kind::missingKey) return "请先填写完整凭据";
        return e.message();
    } catch (...) {
    }
    return otherFailure(error);
}

} // namespace quillora::app
