#include "app/App/ServiceFailureWording.hpp"

#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Privacy/URLError.hpp"

#include <nlohmann/json.hpp>

namespace quillora::app {

namespace {

// The reason after "连接失败：": a reply that is not the service's format says so in words
// rather than with the parser's English.
std::string connectionFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const nlohmann::json::exception&) {
        return "连接失败：服务返回的内容无法解析";
    } catch (...) {
    }
    return "连接失败：" + FriendlyErrors::message(error);
}

} // namespace

std::string ServiceFailureWording::cloudFailure(std::exception_ptr error, bool isLocalService) {
    if (!error) return connectionFailure(error);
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
    return connectionFailure(error);
}

std::string ServiceFailureWording::auxFailure(std::exception_ptr error) {
    if (!error) return connectionFailure(error);
    try {
        std::rethrow_exception(error);
    } catch (const CloudEngineError& e) {
        if (e.kind() == CloudEngineError::Kind::missingKey) return "请先填写完整凭据";
        return e.message();
    } catch (...) {
    }
    return connectionFailure(error);
}

} // namespace quillora::app
