/*
 * Decides with libcurl's URL parser whether an endpoint may be used, and cuts the host and port
 * out of an endpoint string. require only turns a refusal into badURL, while hostOf is a plain
 * text search that validates nothing.
 */
#include "core/Engines/EndpointURL.hpp"

#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/HostClassifier.hpp"

#include <curl/curl.h>
#include <memory>

namespace quillora {

bool EndpointURL::isAcceptable(const std::string& url) {
    // libcurl reads "https:///path" as host "path"; an empty authority is no endpoint.
    if (auto sep = url.find("://"); sep == std::string::npos || url.compare(sep + 3, 1, "/") == 0)
        return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) -> std::string {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return {};
        std::string s(value);
        // curl_url_get allocates the string, so it is copied first and then released with
        // curl_free.
        curl_free(value);
        return s;
    };
    std::string scheme = part(CURLUPART_SCHEME);
    std::string host = part(CURLUPART_HOST);
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && HostClassifier::allowsPlainHTTP(host);
}

void EndpointURL::require(const std::string& url) {
    if (!isAcceptable(url)) throw CloudEngineError::badURL();
}

std::string EndpointURL::hostOf(const std::string& endpoint) {
    std::size_t start = endpoint.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return endpoint.substr(start, endpoint.find_first_of("/?#", start) - start);
}

} // namespace quillora
