#pragma once

#include <string>

namespace quillora {

// Checks an endpoint before any request is built from it: it must parse as an absolute
// http(s) URL with a host, and plain http is accepted only for this machine and the local
// network (an Ollama server, a custom server on the LAN). Anything else is badURL, so a
// mistyped or unsafe override fails before a byte is sent.
struct EndpointURL {
    static bool isAcceptable(const std::string& url);
    // Throws CloudEngineError::badURL when the URL is not acceptable.
    static void require(const std::string& url);
    // "https://host:port/path" -> "host:port": what a request's Host header carries, and so
    // what a signature over the host covers.
    static std::string hostOf(const std::string& endpoint);
};

} // namespace quillora
