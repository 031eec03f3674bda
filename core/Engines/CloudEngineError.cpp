#include "core/Engines/CloudEngineError.hpp"

namespace quillora {

CloudEngineError::CloudEngineError(Kind kind, long status)
    : kind_(kind), status_(kind == Kind::http ? status : 0) {
    switch (kind) {
    case Kind::http:
        message_ = "服务返回错误（" + std::to_string(status) + "）——请检查凭据 / 额度 / 区域";
        break;
    case Kind::missingKey:
        message_ = "未填写（或不完整的）服务凭据";
        break;
    case Kind::badURL:
        message_ = "接口地址无效";
        break;
    case Kind::emptyResponse:
        message_ = "服务未返回内容";
        break;
    case Kind::privacyBlocked:
        message_ = "隐私模式已开启，云端服务被拦截";
        break;
    case Kind::consentDenied:
        message_ = "已取消本次云端请求";
        break;
    }
}

void ensureOK(int httpStatus) {
    if (httpStatus > 399) throw CloudEngineError::http(httpStatus);
}

} // namespace quillora
