#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTP request as the program's code describes it.
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order, exactly as given.
    HTTPHeaders headers;
    std::string body;
    // Idle time-out: the request fails with timedOut when no byte moved in either direction
    // for this long. A slow answer that keeps sending never times out.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Upper bound of the response body after decoding. data() and stream() use
    // defaultMaxBodyBytes when absent. For download() it bounds the file (the bytes kept
    // before a resumed range included), and there is no bound when absent.
    std::optional<std::uint64_t> maxBodyBytes;
    // Marks a request whose URL or body holds a credential (a signed query, a key in the URL).
    // Such a request, like one with a credential header, is never redirected to another origin.
    bool carriesCredentials = false;
    // When set, judges every address the request is about to connect to, on every hop, after
    // name resolution (so a name that resolves to this machine is caught, redirects too):
    // false refuses that address, and a request left with none fails with
    // localAddressRefused. Such a request takes no proxy from the environment and reuses no
    // connection, so no connection escapes the check. Called on the requesting thread.
    std::function<bool(std::string_view numericAddress)> addressFilter;

    static HTTPRequest get(std::string url);
    static HTTPRequest post(std::string url, std::string body, std::string contentType);

    // Replaces every header of that name (compared case-insensitively), or adds it.
    HTTPRequest& setHeader(std::string name, std::string value);
    // The first value of that header, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;

    // True when the flag is set or a header carries a credential (see isCredentialHeader).
    bool sendsCredentials() const;
    // Authorization, Proxy-Authorization, Cookie, and any name containing "key", "token",
    // "secret", "signature" or "auth" (case-insensitive): where callers put API keys.
    static bool isCredentialHeader(std::string_view name);
};

// The answer to a request: any status, 4xx and 5xx included, is a response, not an error.
struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    std::string body;
    // The address that answered, after redirects.
    std::string url;

    // The values of that header joined by ", ", compared case-insensitively; absent if none.
    std::optional<std::string> header(std::string_view name) const;
    // The charset parameter of Content-Type, lower-cased; absent when there is none.
    std::optional<std::string> textEncodingName() const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// The one HTTP session of the program. Every request of the system goes through it, because
// it is where the rules hold that the user relies on:
// - privacy mode, read once at the start of each request: while it is on the request is
//   counted and refused with PrivacyGuard::refusalError() before anything is sent or resolved;
// - only http and https; plain http only to this machine and the local network
//   (HostClassifier); TLS verification always on, with no way to turn it off;
// - header names must be HTTP tokens and values free of CR, LF and NUL;
// - redirects (at most maxRedirects) obey the same rules, and a request that carries
//   credentials is never redirected to another origin;
// - idle, not total, time-outs; stop tokens cancel at once with CancellationError;
// - no URL, header or body ever reaches a log line or an error message.
// Failures are URLError, except the privacy refusal (a DomainError of PrivacyGuard's domain)
// and cancellation. All operations block the calling thread and may run on many threads
// at once.
class NetworkService {
public:
    static constexpr std::uint64_t defaultMaxBodyBytes = 32ull * 1024 * 1024;
    static constexpr int maxRedirects = 10;

    // The session, created on first use and kept until the process ends.
    static NetworkService& session();

    NetworkService(const NetworkService&) = delete;
    NetworkService& operator=(const NetworkService&) = delete;

    // The whole response in memory. A body larger than the request's cap (default
    // defaultMaxBodyBytes, counted after decoding) stops the transfer at once with
    // dataLengthExceedsMaximum.
    HTTPResponse data(const HTTPRequest& request, std::stop_token stop = {});

    // A response read as it arrives: `onHead` once, when status and headers are in and before
    // any body byte; then `onBytes` for each piece of body (of any status). Returning false from
    // `onBytes` ends the transfer without error. Exceptions thrown by either callback stop the
    // transfer and propagate. A body that passes the request's cap (default defaultMaxBodyBytes)
    // stops the transfer with dataLengthExceedsMaximum. Returns the head (empty body). The
    // callbacks run on the calling thread and are borrowed for the length of the call.
    HTTPResponse stream(const HTTPRequest& request,
                        std::function<void(const HTTPResponse& head)> onHead,
                        std::function<bool(std::string_view bytes)> onBytes,
                        std::stop_token stop = {});

    // Writes the body of a 2xx answer to `destination`. With `resumeFrom` > 0 it asks for the
    // rest with a Range request and appends at that offset (the file must hold at least that
    // many bytes; anything after them is dropped); a server that ignores the Range (or answers
    // an If-Range the request carries with the whole file) and sends 200 starts the file over.
    // A 206 to a request with If-Range counts only when it carries that validator (a strong
    // ETag equal to it, or the Last-Modified date it names): any other range is of a changed
    // file, and the file starts over with one request for the whole, without Range.
    // `progress(received, total)` reports the bytes in the file and the expected final size
    // when known. Another status leaves the file untouched and returns the answer with (at
    // most 64 KiB of) its body. On failure the partial file stays, so that a later call can
    // resume. The file never grows past the request's cap (dataLengthExceedsMaximum, also
    // when the head announces more) nor past the length the head announced
    // (badServerResponse); no cap unless the request sets one. `onHead` sees the head of a 2xx
    // answer before the file is touched; an exception it throws ends the transfer and
    // propagates, the file untouched.
    HTTPResponse download(
        const HTTPRequest& request, const std::filesystem::path& destination,
        std::uint64_t resumeFrom,
        std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress,
        std::stop_token stop = {}, std::function<void(const HTTPResponse& head)> onHead = {});

private:
    NetworkService();
    ~NetworkService();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillora
