/*
 * Gives each failure kind its user message and turns HTTP error statuses into exceptions.
 */
#include "core/Engines/CloudEngineError.hpp"

namespace quillora {

// The status is kept for http alone; the other kinds store 0 whatever was passed.
CloudEngineError::CloudEngineError(Kind kind, long status)
    : DomainError(errorDomain, static_cast<long>(kind), messageFor(kind, status)), kind_(kind),
      status_(kind == Kind::http ? status : 0) {}

std::string CloudEngineError::messageFor(Kind kind, long status) {
    switch (kind) {
    case Kind::http:
        return "服务返回错误（" + std::to_string(status) + "）——请检查凭据 / 额度 / 区域";
    case Kind::missingKey:
        return "未填写（或不完整的）服务凭据";
    case Kind::badURL:
        return "接口地址无效";
    case Kind::emptyResponse:
        return "服务未返回内容";
    case Kind::privacyBlocked:
        return "隐私模式已开启，云端服务被拦截";
    case Kind::consentDenied:
        return "已取消本次云端请求";
    }
    return {};
}

void ensureOK(int httpStatus) {
    // Redirects count as success here: 302 passes, 400 throws.
    if (httpStatus > 399) throw CloudEngineError::http(httpStatus);
}

} // namespace quillora
