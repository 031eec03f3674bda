/*
 * Turns a failure code into an error that carries its number, a fixed Chinese sentence for the
 * user and the libcurl result. The constructor looks the sentence up once and passes it to the
 * base class, while the code's name is looked up separately for logs. Both lookups are switches
 * without a default, so a compiler that warns about unhandled enumerators can point out a code
 * added to the enum but not here.
 */
#include "core/Privacy/URLError.hpp"

#include <string>

namespace quillora {

// The base class receives the number and its own copy of the sentence, so a handler that knows
// only DomainError still has both: Code::timedOut gives -1001 and "网络请求超时". The curl result is
// kept apart and never enters the message.
URLError::URLError(Code code, int curlCode)
    : DomainError(errorDomain, static_cast<long>(code), std::string(messageFor(code))),
      urlCode_(code), curlCode_(curlCode) {}

// Each return is a string literal, so the view stays valid for the whole run and the caller has
// nothing to free.
std::string_view URLError::messageFor(Code code) {
    switch (code) {
    case Code::unknown:
        return "网络请求失败";
    case Code::badURL:
        return "网址格式不正确";
    case Code::timedOut:
        return "网络请求超时";
    case Code::unsupportedURL:
        return "不支持的网址，只能使用 http 或 https 地址";
    case Code::cannotFindHost:
        return "找不到服务器，请检查网址和网络连接";
    case Code::cannotConnectToHost:
        return "无法连接到服务器";
    case Code::networkConnectionLost:
        return "网络连接已中断";
    case Code::httpTooManyRedirects:
        return "服务器重定向次数过多";
    case Code::badServerResponse:
        return "服务器返回了无法识别的响应";
    case Code::cannotDecodeContentData:
        return "无法解码服务器返回的内容";
    case Code::secureConnectionRequired:
        return "此地址只允许使用 HTTPS 安全连接；明文 HTTP 仅限本机和局域网地址";
    case Code::dataLengthExceedsMaximum:
        return "服务器返回的数据超过了大小上限";
    case Code::secureConnectionFailed:
        return "无法建立安全连接";
    case Code::serverCertificateUntrusted:
        return "服务器证书不受信任，已拒绝连接";
    case Code::invalidRequestHeader:
        return "请求头含有非法字符，已拒绝发送";
    case Code::invalidRequestMethod:
        return "请求方法无效，已拒绝发送";
    case Code::credentialRedirectRefused:
        return "服务器要求跳转到其他地址，为保护凭据已停止请求";
    case Code::cannotResumeDownload:
        return "无法从中断处继续下载";
    case Code::localAddressRefused:
        return "该网址指向本机或局域网地址，已拒绝访问";
    case Code::cannotCreateFile:
        return "无法创建下载文件";
    case Code::cannotWriteToFile:
        return "无法写入下载文件";
    }
    // Reached only by a value without a case, such as an integer cast to Code; it then reads the
    // same as Code::unknown.
    return "网络请求失败";
}

// The names repeat the enumerators' spelling, so a name found in a log line can be searched for in
// the code; renaming an enumerator means changing its string too.
std::string_view URLError::nameOf(Code code) {
    switch (code) {
    case Code::unknown:
        return "unknown";
    case Code::badURL:
        return "badURL";
    case Code::timedOut:
        return "timedOut";
    case Code::unsupportedURL:
        return "unsupportedURL";
    case Code::cannotFindHost:
        return "cannotFindHost";
    case Code::cannotConnectToHost:
        return "cannotConnectToHost";
    case Code::networkConnectionLost:
        return "networkConnectionLost";
    case Code::httpTooManyRedirects:
        return "httpTooManyRedirects";
    case Code::badServerResponse:
        return "badServerResponse";
    case Code::cannotDecodeContentData:
        return "cannotDecodeContentData";
    case Code::secureConnectionRequired:
        return "secureConnectionRequired";
    case Code::dataLengthExceedsMaximum:
        return "dataLengthExceedsMaximum";
    case Code::secureConnectionFailed:
        return "secureConnectionFailed";
    case Code::serverCertificateUntrusted:
        return "serverCertificateUntrusted";
    case Code::invalidRequestHeader:
        return "invalidRequestHeader";
    case Code::invalidRequestMethod:
        return "invalidRequestMethod";
    case Code::credentialRedirectRefused:
        return "credentialRedirectRefused";
    case Code::cannotResumeDownload:
        return "cannotResumeDownload";
    case Code::localAddressRefused:
        return "localAddressRefused";
    case Code::cannotCreateFile:
        return "cannotCreateFile";
    case Code::cannotWriteToFile:
        return "cannotWriteToFile";
    }
    return "unknown";
}

} // namespace quillora
