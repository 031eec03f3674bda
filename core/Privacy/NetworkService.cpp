#include "core/Privacy/NetworkService.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/HostClassifier.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <sys/socket.h>
#include <system_error>

namespace quillora {

namespace {

using Clock = std::chrono::steady_clock;
using Code = URLError::Code;

// A redirect's own body is read and dropped (so that its connection can be reused) up to this
// size; past it the connection is cut.
constexpr std::uint64_t redirectBodyAllowance = 64 * 1024;
// What download() keeps of the body of an answer it does not write to the file.
constexpr std::size_t errorBodyAllowance = 64 * 1024;
// Pooled multi handles, each with its own cache of open connections.
constexpr std::size_t maxIdleMultis = 8;

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

std::optional<std::string> headerIn(const HTTPHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// Whether a 206 answer is a range of the version an If-Range named: it must carry that very
// validator, as a strong ETag (for an entity tag) or as its Last-Modified date. A weak ETag or
// none proves nothing, and a server that ignores If-Range would then have the rest of another
// version appended to the file.
bool isRangeOfVersion(const HTTPHeaders& headers, std::string_view ifRange) {
    if (ifRange.empty() || ifRange.starts_with("W/")) return false;
    const bool entityTag = ifRange.front() == '"';
    const auto validator = headerIn(headers, entityTag ? "ETag" : "Last-Modified");
    return validator && *validator == ifRange;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The scheme of a URL as RFC 3986 spells it, lower-cased; absent when the text has none.
std::optional<std::string> schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = url.substr(0, colon);
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(scheme.front())) return std::nullopt;
    for (char c : scheme)
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return lowercased(scheme);
}

// ---- libcurl handles ---------------------------------------------------------------------

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// A parsed and checked address of one hop.
struct Target {
    UrlHandle url;
    std::string text; // normalised by the parser; what libcurl is given
    std::string scheme;
    std::string host; // lower-cased, IPv6 in brackets
    long port = 0;
    bool hasUserInfo = false;

    bool sameOrigin(const Target& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Fills a Target from a parsed handle and applies the scheme and plain-http rules.
Target checkedTarget(UrlHandle url) {
    Target target;
    auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    auto host = urlPart(url.get(), CURLUPART_HOST);
    auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto text = urlPart(url.get(), CURLUPART_URL);
    if (!scheme || (*scheme != "http" && *scheme != "https")) throw URLError(Code::unsupportedURL);
    if (!host || host->empty() || !text) throw URLError(Code::badURL);
    target.scheme = lowercased(*scheme);
    target.host = lowercased(*host);
    target.port = port ? static_cast<long>(parseUnsigned(*port).value_or(0)) : 0;
    target.text = std::move(*text);
    target.hasUserInfo = urlPart(url.get(), CURLUPART_USER).has_value() ||
                         urlPart(url.get(), CURLUPART_PASSWORD).has_value();
    target.url = std::move(url);
    if (target.scheme == "http" && !HostClassifier::allowsPlainHTTP(target.host))
        throw URLError(Code::secureConnectionRequired);
    return target;
}

Target parseTarget(std::string_view text) {
    const auto scheme = schemeOf(text);
    if (!scheme || (*scheme != "http" && *scheme != "https")) throw URLError(Code::unsupportedURL);
    UrlHandle url(curl_url());
    if (!url) throw URLError(Code::unknown);
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        throw URLError(Code::badURL);
    return checkedTarget(std::move(url));
}

// The target of a Location header, resolved against the address that sent it.
Target redirectTarget(const Target& from, std::string_view location) {
    if (const auto scheme = schemeOf(location); scheme && *scheme != "http" && *scheme != "https")
        throw URLError(Code::unsupportedURL);
    UrlHandle url(curl_url_dup(from.url.get()));
    if (!url) throw URLError(Code::unknown);
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        throw URLError(Code::badServerResponse);
    return checkedTarget(std::move(url));
}

void checkRequestSyntax(const HTTPRequest& request) {
    if (!isToken(request.method)) throw URLError(Code::invalidRequestMethod);
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) throw URLError(Code::invalidRequestHeader);
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw URLError(Code::invalidRequestHeader);
    }
}

Code codeForCurlResult(CURLcode result) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return Code::secureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Code::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return Code::cannotDecodeContentData;
    case CURLE_URL_MALFORMAT:
        return Code::badURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return Code::httpTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
        return Code::dataLengthExceedsMaximum;
    default:
        return Code::unknown;
    }
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- one request ---------------------------------------------------------------------------

enum class Mode { data, stream, download };

// What the caller of a request asked for, shared by all its hops.
struct Delivery {
    Mode mode = Mode::data;
    std::optional<std::uint64_t> maxBodyBytes;
    std::stop_token stop;
    // stream
    std::function<void(const HTTPResponse&)>* onHead = nullptr;
    std::function<bool(std::string_view)>* onBytes = nullptr;
    // download
    const std::filesystem::path* destination = nullptr;
    std::uint64_t resumeFrom = 0;
    // The If-Range of a resumed request: the version the file so far belongs to.
    std::optional<std::string> ifRange;
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* progress = nullptr;
    std::function<void(const HTTPResponse&)>* onDownloadHead = nullptr;
};

// The method, body and headers of one hop; a redirect may turn POST into GET.
struct HopRequest {
    std::string method;
    std::string body;
    HTTPHeaders headers;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The state of one exchange while libcurl runs it. The callbacks run inside
// curl_multi_perform on the requesting thread, so nothing here needs a lock.
class Hop {
public:
    Hop(const Delivery& delivery, const Target& target) : delivery_(delivery), target_(target) {}

    int status = 0;
    HTTPHeaders headers;
    bool headDone = false;
    bool redirect = false;
    std::string location;
    std::string body;
    Clock::time_point lastActivity = Clock::now();

    std::optional<Code> failure;
    std::exception_ptr callbackError;
    // The address filter turned down at least one address of this hop.
    bool refusedAddress = false;
    const std::function<bool(std::string_view)>* addressFilter = nullptr;
    // The caller's onBytes returned false, or a redirect body was cut: not an error.
    bool endedOnPurpose = false;
    // A resumed download was answered with a range that is not of the If-Range's version.
    bool rangeOfAnotherVersion = false;

    std::unique_ptr<std::FILE, FileCloser> file;

    HTTPResponse head() const {
        HTTPResponse response;
        response.status = status;
        response.headers = headers;
        response.url = target_.text;
        return response;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->onHeaderLine(std::string_view(data, size * count));
    }
    static size_t bodyCallback(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->onBody(std::string_view(data, size * count));
    }
    // libcurl asks for each socket it is about to connect; the address is the resolved one.
    static curl_socket_t openSocketCallback(void* self, curlsocktype, curl_sockaddr* address) {
        auto* hop = static_cast<Hop*>(self);
        if (hop->addressFilter && !hop->allowsAddress(*address)) {
            hop->refusedAddress = true;
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

private:
    bool allowsAddress(const curl_sockaddr& address) const {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (address.family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr;
        else if (address.family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr;
        if (!bytes || !inet_ntop(address.family, bytes, text, sizeof text)) return false;
        return (*addressFilter)(text);
    }

    const Delivery& delivery_;
    const Target& target_;
    std::uint64_t bodyBytes_ = 0;
    std::uint64_t fileBytes_ = 0;
    std::optional<std::uint64_t> fileTotal_;
    // The file size the answer's head announced (Content-Length, or the end of its
    // Content-Range): a body that runs past it is not the answer that was announced.
    std::optional<std::uint64_t> announcedEnd_;

    // Returning anything but the full size makes libcurl stop the transfer.
    static constexpr size_t stopTransfer = 0;

    size_t onHeaderLine(std::string_view raw) {
        lastActivity = Clock::now();
        if (delivery_.stop.stop_requested()) return stopTransfer;
        std::string_view line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);

        if (line.starts_with("HTTP/")) { // a new response (after a 1xx, or the first)
            status = 0;
            headers.clear();
            headDone = false;
            const auto space = line.find(' ');
            if (space != std::string_view::npos)
                status = static_cast<int>(parseUnsigned(line.substr(space + 1, 3)).value_or(0));
            return raw.size();
        }
        if (headDone) return raw.size(); // trailers of a chunked body
        if (line.empty()) {
            if (status >= 100 && status < 200) return raw.size(); // interim; the real one follows
            headDone = true;
            return finishHead() ? raw.size() : stopTransfer;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trimmed(line);
            return raw.size();
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0)
            headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                 std::string(trimmed(line.substr(colon + 1))));
        return raw.size();
    }

    std::optional<std::uint64_t> contentLength() const {
        if (auto value = headerIn(headers, "Content-Length")) return parseUnsigned(*value);
        return std::nullopt;
    }

    // Bytes after decoding (a compressed answer counts as it unpacks), so a small compressed
    // body cannot unfold into gigabytes. A stream is capped like a whole body: its bytes go
    // on to a consumer that may keep them all.
    std::optional<std::uint64_t> bodyCap() const {
        if (delivery_.mode != Mode::download)
            return delivery_.maxBodyBytes.value_or(NetworkService::defaultMaxBodyBytes);
        return delivery_.maxBodyBytes;
    }

    bool fail(Code code) {
        failure = code;
        return false;
    }

    template <class F> bool callCaller(F&& call) {
        try {
            call();
            return true;
        } catch (...) {
            callbackError = std::current_exception();
            return false;
        }
    }

    bool finishHead() {
        if (isRedirectStatus(status)) {
            if (auto value = headerIn(headers, "Location"); value && !value->empty()) {
                redirect = true;
                location = *value;
                return true;
            }
        }
        // A download's cap bounds the file, which openDestination() checks.
        if (const auto cap = bodyCap();
            delivery_.mode != Mode::download && cap && contentLength().value_or(0) > *cap)
            return fail(Code::dataLengthExceedsMaximum);
        switch (delivery_.mode) {
        case Mode::data:
            return true;
        case Mode::stream:
            return callCaller([&] { (*delivery_.onHead)(head()); });
        case Mode::download:
            return openDestination();
        }
        return true;
    }

    // Decides where the body of a download answer goes and opens the file for it.
    bool openDestination() {
        if (status < 200 || status >= 300) return true; // kept in `body`, file untouched
        const auto& path = *delivery_.destination;
        const auto cap = delivery_.maxBodyBytes;
        if (status == 206) {
            // The file changed on the server: nothing of this answer may join the file.
            if (delivery_.ifRange && !isRangeOfVersion(headers, *delivery_.ifRange)) {
                rangeOfAnotherVersion = true;
                endedOnPurpose = true;
                return false;
            }
            // "bytes START-END/TOTAL": the part must start where the file ends.
            const auto range = headerIn(headers, "Content-Range").value_or("");
            const auto dash = range.find('-');
            const auto slash = range.find('/');
            if (delivery_.resumeFrom == 0 || !range.starts_with("bytes ") ||
                dash == std::string::npos ||
                parseUnsigned(std::string_view(range).substr(6, dash - 6)) != delivery_.resumeFrom)
                return fail(Code::badServerResponse);
            const auto last = parseUnsigned(std::string_view(range).substr(
                dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1));
            if (last) {
                if (*last < delivery_.resumeFrom) return fail(Code::badServerResponse);
                announcedEnd_ = *last + 1;
            }
            if (const auto length = contentLength()) {
                const auto end = delivery_.resumeFrom + *length;
                announcedEnd_ = announcedEnd_ ? std::min(*announcedEnd_, end) : end;
            }
            if (cap && announcedEnd_ && *announcedEnd_ > *cap)
                return fail(Code::dataLengthExceedsMaximum);
            if (!callCaller([&] { notifyDownloadHead(); })) return false;
            std::error_code error;
            std::filesystem::resize_file(path, delivery_.resumeFrom, error);
            if (error) return fail(Code::cannotWriteToFile);
            file.reset(std::fopen(path.c_str(), "ab"));
            if (!file) return fail(Code::cannotWriteToFile);
            fileBytes_ = delivery_.resumeFrom;
            if (slash != std::string::npos)
                fileTotal_ = parseUnsigned(std::string_view(range).substr(slash + 1));
            if (!fileTotal_)
                if (auto length = contentLength()) fileTotal_ = delivery_.resumeFrom + *length;
        } else {
            announcedEnd_ = contentLength();
            if (cap && announcedEnd_ && *announcedEnd_ > *cap)
                return fail(Code::dataLengthExceedsMaximum);
            if (!callCaller([&] { notifyDownloadHead(); })) return false;
            // A 200 to a Range request means the server sends everything: start over.
            file.reset(std::fopen(path.c_str(), "wb"));
            if (!file) return fail(Code::cannotCreateFile);
            fileBytes_ = 0;
            fileTotal_ = contentLength();
        }
        return reportProgress();
    }

    void notifyDownloadHead() {
        if (delivery_.onDownloadHead && *delivery_.onDownloadHead)
            (*delivery_.onDownloadHead)(head());
    }

    bool reportProgress() {
        if (!delivery_.progress || !*delivery_.progress) return true;
        return callCaller([&] { (*delivery_.progress)(fileBytes_, fileTotal_); });
    }

    size_t onBody(std::string_view bytes) {
        lastActivity = Clock::now();
        if (delivery_.stop.stop_requested()) return stopTransfer;
        if (!headDone) {
            failure = Code::badServerResponse;
            return stopTransfer;
        }
        bodyBytes_ += bytes.size();
        if (redirect) {
            if (bodyBytes_ > redirectBodyAllowance) {
                endedOnPurpose = true;
                return stopTransfer;
            }
            return bytes.size();
        }
        if (const auto cap = bodyCap();
            delivery_.mode != Mode::download && cap && bodyBytes_ > *cap) {
            failure = Code::dataLengthExceedsMaximum;
            return stopTransfer;
        }
        switch (delivery_.mode) {
        case Mode::data:
            body.append(bytes);
            break;
        case Mode::stream: {
            bool more = true;
            if (!callCaller([&] { more = (*delivery_.onBytes)(bytes); })) return stopTransfer;
            if (!more) {
                endedOnPurpose = true;
                return stopTransfer;
            }
            break;
        }
        case Mode::download:
            if (!file) {
                if (body.size() < errorBodyAllowance)
                    body.append(bytes.substr(0, errorBodyAllowance - body.size()));
                break;
            }
            // Checked before the bytes are written: the file never grows past the cap or
            // past what the head announced, however much the server sends.
            if (announcedEnd_ && fileBytes_ + bytes.size() > *announcedEnd_) {
                failure = Code::badServerResponse;
                return stopTransfer;
            }
            if (delivery_.maxBodyBytes && fileBytes_ + bytes.size() > *delivery_.maxBodyBytes) {
                failure = Code::dataLengthExceedsMaximum;
                return stopTransfer;
            }
            if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
                failure = Code::cannotWriteToFile;
                return stopTransfer;
            }
            fileBytes_ += bytes.size();
            if (!reportProgress()) return stopTransfer;
            break;
        }
        return bytes.size();
    }
};

} // namespace

// ---- the session ---------------------------------------------------------------------------

struct NetworkService::Impl {
    Impl() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // Connections are not shared here: libcurl 7.88 documents sharing its connection
        // cache between concurrent threads as unsafe. They are reused through the pool of
        // multi handles below instead.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        userAgent = std::string("Quillora/") + QUILLORA_VERSION;
    }

    ~Impl() {
        for (CURLM* multi : idleMultis)
            curl_multi_cleanup(multi);
        curl_share_cleanup(share);
        curl_global_cleanup();
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)
            ->shareLocks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST]
            .lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)
            ->shareLocks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST]
            .unlock();
    }

    CURLM* acquireMulti() {
        {
            std::lock_guard lock(poolMutex);
            if (!idleMultis.empty()) {
                CURLM* multi = idleMultis.back();
                idleMultis.pop_back();
                return multi;
            }
        }
        CURLM* multi = curl_multi_init();
        if (!multi) throw URLError(Code::unknown);
        return multi;
    }

    void releaseMulti(CURLM* multi) {
        {
            std::lock_guard lock(poolMutex);
            if (idleMultis.size() < maxIdleMultis) {
                idleMultis.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

    HTTPResponse perform(const HTTPRequest& request, Delivery& delivery);
    void setUpTransport(CURL* easy, Hop& hop, const Target& target, const HTTPRequest& request,
                        const Delivery& delivery, long timeoutMs);
    static bool setUpMethod(CURL* easy, const HopRequest& hopRequest);
    CURLcode transfer(CURL* easy, Hop& hop, const Delivery& delivery,
                      std::chrono::milliseconds timeout);
    static void finishHop(Hop& hop, CURLcode result, const Delivery& delivery);
    void runHop(Hop& hop, const Target& target, const HopRequest& hopRequest,
                const HTTPRequest& request, const Delivery& delivery);

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    std::mutex poolMutex;
    std::vector<CURLM*> idleMultis;
    std::string userAgent;
};

namespace {

// Runs `action` when the scope ends.
template <class F> class OnScopeExit {
public:
    explicit OnScopeExit(F action) : action_(std::move(action)) {}
    ~OnScopeExit() { action_(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    F action_;
};

class MultiMembership {
public:
    MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw URLError(Code::unknown);
    }
    ~MultiMembership() { curl_multi_remove_handle(multi_, easy_); }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

HeaderList buildHeaderList(const HopRequest& hop, bool sendsBody) {
    curl_slist* list = nullptr;
    const auto append = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
        else
            throw URLError(Code::unknown);
    };
    bool hasContentType = false;
    for (const auto& [name, value] : hop.headers) {
        // libcurl frames the body itself; a caller's length would contradict it.
        if (equalsIgnoringCase(name, "Content-Length")) continue;
        if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's spelling of a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" round trip, and no form-encoding type the caller did not ask for.
    append("Expect:");
    if (sendsBody && !hasContentType) append("Content-Type:");
    return HeaderList(list);
}

} // namespace

void NetworkService::Impl::runHop(Hop& hop, const Target& target, const HopRequest& hopRequest,
                                  const HTTPRequest& request, const Delivery& delivery) {
    EasyHandle easyHandle(curl_easy_init());
    if (!easyHandle) throw URLError(Code::unknown);
    CURL* easy = easyHandle.get();
    const long timeoutMs = std::max<long>(
        1, static_cast<long>(std::min<std::int64_t>(request.timeout.count(), 1L << 30)));

    setUpTransport(easy, hop, target, request, delivery, timeoutMs);
    const bool sendsBody = setUpMethod(easy, hopRequest);
    HeaderList headerList = buildHeaderList(hopRequest, sendsBody);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
    const CURLcode result = transfer(easy, hop, delivery, std::chrono::milliseconds(timeoutMs));
    finishHop(hop, result, delivery);
}

// Where the hop goes and how: the address, TLS always verified, proxies, the address filter,
// and the callbacks that read the answer into `hop`.
void NetworkService::Impl::setUpTransport(CURL* easy, Hop& hop, const Target& target,
                                          const HTTPRequest& request, const Delivery& delivery,
                                          long timeoutMs) {
    curl_easy_setopt(easy, CURLOPT_URL, target.text.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    // A cancelled request must not wait for a slow DNS look-up to finish.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    // A proxy from the environment is for the outside world; local hosts are reached directly,
    // so that plain http to them never crosses the network.
    if (HostClassifier::allowsPlainHTTP(target.host)) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (request.addressFilter) {
        // A proxy or a pooled connection would reach the host without the filter seeing where.
        hop.addressFilter = &request.addressFilter;
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Hop::openSocketCallback);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &hop);
    }
    // Downloads are written byte for byte (ranges refer to those bytes); the rest may be
    // compressed on the wire, and the body cap then applies to the decoded size.
    if (delivery.mode != Mode::download) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::bodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
}

// The method and its body; true when a body is sent.
bool NetworkService::Impl::setUpMethod(CURL* easy, const HopRequest& hopRequest) {
    const std::string& method = hopRequest.method;
    bool sendsBody = false;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && hopRequest.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (!hopRequest.body.empty() || method == "POST" || method == "PUT" ||
               method == "PATCH") {
        sendsBody = true;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hopRequest.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hopRequest.body.data());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return sendsBody;
}

// Runs the transfer on a pooled multi handle until it ends, the caller cancels or the line
// stays idle for `timeout`.
CURLcode NetworkService::Impl::transfer(CURL* easy, Hop& hop, const Delivery& delivery,
                                        std::chrono::milliseconds timeout) {
    CURLM* const multi = acquireMulti();
    OnScopeExit giveBack([&] { releaseMulti(multi); });
    MultiMembership membership(multi, easy);
    // Wakes the poll below at once when the caller cancels.
    std::stop_callback wake(delivery.stop, [multi] { curl_multi_wakeup(multi); });

    hop.lastActivity = Clock::now();
    curl_off_t uploaded = 0;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) throw URLError(Code::unknown);
        bool finished = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished) break;
        throwIfCancelled(delivery.stop);

        // Bytes of the request body leaving count as activity, like bytes arriving.
        curl_off_t nowUploaded = 0;
        if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &nowUploaded) == CURLE_OK &&
            nowUploaded != uploaded) {
            uploaded = nowUploaded;
            hop.lastActivity = Clock::now();
        }
        const auto idle = Clock::now() - hop.lastActivity;
        if (idle >= timeout) throw URLError(Code::timedOut);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - idle);
        const int waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    return result;
}

// Turns how the transfer ended into the caller's error, if any, and closes a download file.
void NetworkService::Impl::finishHop(Hop& hop, CURLcode result, const Delivery& delivery) {
    if (hop.callbackError) std::rethrow_exception(hop.callbackError);
    if (result != CURLE_OK) throwIfCancelled(delivery.stop);
    if (result != CURLE_OK && hop.refusedAddress)
        throw URLError(Code::localAddressRefused, static_cast<int>(result));
    if (hop.failure) throw URLError(*hop.failure, static_cast<int>(result));
    if (result != CURLE_OK && !hop.endedOnPurpose)
        throw URLError(codeForCurlResult(result), static_cast<int>(result));
    if (!hop.headDone) throw URLError(Code::badServerResponse);
    if (hop.file) {
        const bool flushed = std::fflush(hop.file.get()) == 0;
        const bool closed = std::fclose(hop.file.release()) == 0;
        if (!flushed || !closed) throw URLError(Code::cannotWriteToFile);
    }
}

HTTPResponse NetworkService::Impl::perform(const HTTPRequest& request, Delivery& delivery) {
    throwIfCancelled(delivery.stop);
    // Read once: a request that passed this point is not refused by a later switch.
    if (PrivacyGuard::shared().isPrivacyMode()) {
        PrivacyGuard::shared().recordBlocked();
        throw PrivacyGuard::refusalError();
    }
    checkRequestSyntax(request);
    Target target = parseTarget(request.url);
    const bool carriesCredentials = request.sendsCredentials() || target.hasUserInfo;

    HopRequest hopRequest{request.method, request.body, request.headers};
    if (delivery.mode == Mode::download && delivery.resumeFrom > 0) {
        std::error_code error;
        const auto size = std::filesystem::file_size(*delivery.destination, error);
        if (error || size < delivery.resumeFrom) throw URLError(Code::cannotResumeDownload);
        std::erase_if(hopRequest.headers,
                      [](const auto& header) { return equalsIgnoringCase(header.first, "Range"); });
        hopRequest.headers.emplace_back("Range",
                                        "bytes=" + std::to_string(delivery.resumeFrom) + "-");
        delivery.ifRange = headerIn(hopRequest.headers, "If-Range");
    }

    for (int redirects = 0;; ++redirects) {
        Hop hop(delivery, target);
        runHop(hop, target, hopRequest, request, delivery);
        if (hop.rangeOfAnotherVersion) {
            // What a server that honours If-Range sends for a changed file: all of it. Asked
            // once, without Range and If-Range, so this never repeats.
            delivery.resumeFrom = 0;
            delivery.ifRange.reset();
            std::erase_if(hopRequest.headers, [](const auto& header) {
                return equalsIgnoringCase(header.first, "Range") ||
                       equalsIgnoringCase(header.first, "If-Range");
            });
            continue;
        }
        if (!hop.redirect) {
            HTTPResponse response = hop.head();
            if (delivery.mode != Mode::stream) response.body = std::move(hop.body);
            return response;
        }
        if (redirects == maxRedirects) throw URLError(Code::httpTooManyRedirects);
        Target next = redirectTarget(target, hop.location);
        if (carriesCredentials && !next.sameOrigin(target))
            throw URLError(Code::credentialRedirectRefused);
        const bool becomesGet =
            (hop.status == 303 && hopRequest.method != "HEAD") ||
            ((hop.status == 301 || hop.status == 302) && hopRequest.method == "POST");
        if (becomesGet) {
            hopRequest.method = "GET";
            hopRequest.body.clear();
            std::erase_if(hopRequest.headers, [](const auto& header) {
                return equalsIgnoringCase(header.first, "Content-Type") ||
                       equalsIgnoringCase(header.first, "Content-Encoding");
            });
        }
        target = std::move(next);
    }
}

// ---- public surface ------------------------------------------------------------------------

NetworkService& NetworkService::session() {
    // Never destroyed: requests may still run on other threads while the process exits.
    static NetworkService* const instance = new NetworkService();
    return *instance;
}

NetworkService::NetworkService() : impl_(std::make_unique<Impl>()) {}
NetworkService::~NetworkService() = default;

namespace {

// Runs a request and logs a failure by its code only: the URL and headers may hold secrets.
template <class F> HTTPResponse logFailures(F&& run) {
    try {
        return run();
    } catch (const URLError& error) {
        Log::net().notice("request failed: %{public}s (%d, curl %d)",
                          URLError::nameOf(error.urlCode()), error.code(), error.curlCode());
        throw;
    }
}

} // namespace

HTTPResponse NetworkService::data(const HTTPRequest& request, std::stop_token stop) {
    Delivery delivery;
    delivery.mode = Mode::data;
    delivery.maxBodyBytes = request.maxBodyBytes;
    delivery.stop = std::move(stop);
    return logFailures([&] { return impl_->perform(request, delivery); });
}

HTTPResponse NetworkService::stream(const HTTPRequest& request,
                                    std::function<void(const HTTPResponse& head)> onHead,
                                    std::function<bool(std::string_view bytes)> onBytes,
                                    std::stop_token stop) {
    if (!onHead) onHead = [](const HTTPResponse&) {};
    if (!onBytes) onBytes = [](std::string_view) { return true; };
    Delivery delivery;
    delivery.mode = Mode::stream;
    delivery.maxBodyBytes = request.maxBodyBytes;
    delivery.stop = std::move(stop);
    delivery.onHead = &onHead;
    delivery.onBytes = &onBytes;
    return logFailures([&] { return impl_->perform(request, delivery); });
}

HTTPResponse NetworkService::download(
    const HTTPRequest& request, const std::filesystem::path& destination, std::uint64_t resumeFrom,
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress,
    std::stop_token stop, std::function<void(const HTTPResponse& head)> onHead) {
    Delivery delivery;
    delivery.mode = Mode::download;
    delivery.maxBodyBytes = request.maxBodyBytes;
    delivery.stop = std::move(stop);
    delivery.destination = &destination;
    delivery.resumeFrom = resumeFrom;
    delivery.progress = &progress;
    delivery.onDownloadHead = &onHead;
    return logFailures([&] { return impl_->perform(request, delivery); });
}

// ---- value types ---------------------------------------------------------------------------

HTTPRequest HTTPRequest::get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

HTTPRequest HTTPRequest::post(std::string url, std::string body, std::string contentType) {
    HTTPRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers.emplace_back("Content-Type", std::move(contentType));
    return request;
}

HTTPRequest& HTTPRequest::setHeader(std::string name, std::string value) {
    std::erase_if(headers,
                  [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
    return headerIn(headers, name);
}

bool HTTPRequest::isCredentialHeader(std::string_view name) {
    if (equalsIgnoringCase(name, "Authorization") ||
        equalsIgnoringCase(name, "Proxy-Authorization") || equalsIgnoringCase(name, "Cookie"))
        return true;
    const std::string lower = lowercased(name);
    for (std::string_view word : {"key", "token", "secret", "signature", "auth"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool HTTPRequest::sendsCredentials() const {
    return carriesCredentials || std::any_of(headers.begin(), headers.end(), [](const auto& h) {
               return isCredentialHeader(h.first);
           });
}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [key, value] : headers) {
        if (!equalsIgnoringCase(key, name)) continue;
        if (joined)
            *joined += ", " + value;
        else
            joined = value;
    }
    return joined;
}

std::optional<std::string> HTTPResponse::textEncodingName() const {
    const auto contentType = header("Content-Type");
    if (!contentType) return std::nullopt;
    std::string_view rest(*contentType);
    while (true) {
        const auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) return std::nullopt;
        rest = rest.substr(semicolon + 1);
        const auto end = rest.find(';');
        const auto parameter = trimmed(rest.substr(0, end));
        const auto equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            equalsIgnoringCase(trimmed(parameter.substr(0, equals)), "charset")) {
            auto value = trimmed(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (value.empty()) return std::nullopt;
            return lowercased(value);
        }
    }
}

} // namespace quillora
