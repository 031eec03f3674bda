/*
 * Answers listing and download requests on a loopback port and misbehaves on demand. Impl::handle
 * logs each request, then picks the listing, a redirect, a 404 or serveContent, which takes at
 * most one queued fault for the file and lets it alter the status, headers or body. Handlers run
 * on pool threads while the test calls the public methods, so both sides share Impl's state under
 * one mutex, and a condition variable links a held body to waitUntilHolding and releaseHeld.
 * Bodies made by content providers are written after the handler has returned, so the providers
 * own their data.
 */
#include "tests/app/Platform/LLM/HubTestServer.hpp"

#include "core/LLM/ModelHubEndpoint.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillora::test {

namespace {

// The most one provider call writes; byte counts and cut points are checked between such pieces.
constexpr std::size_t pieceBytes = 64 * 1024;

// Gives the first byte a Range header asks for: "bytes=100-" has its dash at index 9, so the three
// characters from index 6 give 100. A suffix range such as "bytes=-500" has the dash at 6 and
// counts as no range. What follows the dash is not read, so a range runs to the end of the file.
std::optional<std::size_t> rangeStart(const std::optional<std::string>& header) {
    if (!header || !header->starts_with("bytes=")) return std::nullopt;
    const auto dash = header->find('-');
    if (dash == std::string::npos || dash == 6) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(header->substr(6, dash - 6)));
}

} // namespace

// Writes two lowercase digits per digest byte, high half first (0xa7 becomes "a7"), so the 32
// bytes of SHA-256 give 64 characters.
std::string sha256HexOf(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

// A 32-bit xorshift generator that keeps the low byte of each state. The same length and seed give
// the same bytes, so a test can rebuild what it expects. The + 1 gives seed 0 the state 1, because
// a zero state would stay zero; the first byte for seed 0 is then 0x21.
std::string pseudoRandomBytes(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// repoID and port are set before the listening thread starts and are read without the lock
// afterwards. The mutex guards the fields declared below it.
struct HubTestServer::Impl {
    std::string repoID;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<HubFile> files;
    std::vector<nlohmann::json> rawEntries;
    std::size_t pageSize = 0;
    int listingFailures = 0;
    int listingFailureStatus = 0;
    std::map<std::string, std::deque<HubFault>> faults;
    std::vector<HubRequest> log;
    // Raised by replaceContent; a path not yet replaced counts as version 0. It feeds the
    // Last-Modified validator.
    std::map<std::string, int> versions;
    std::map<std::string, std::size_t> sent;
    HubValidators validators = HubValidators::etag;
    // holding and released are not reset: after the first release, later holdAfter faults close
    // without waiting.
    bool holding = false;
    bool released = false;
    bool stopping = false;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The caller must hold the mutex. Overrides win over the real size and hash, and omitSize
    // drops just the top-level "size", so an LFS entry still gives one inside "lfs". Raw entries
    // come last, after the files.
    nlohmann::json listing() const {
        nlohmann::json entries = nlohmann::json::array();
        for (const HubFile& file : files) {
            nlohmann::json entry{{"type", "file"},
                                 {"oid", sha256HexOf(file.content).substr(0, 40)},
                                 {"path", file.path}};
            const auto size =
                file.listedSize.value_or(static_cast<std::int64_t>(file.content.size()));
            if (!file.omitSize) entry["size"] = size;
            if (file.lfs)
                entry["lfs"] = {{"oid", file.listedSha256.value_or(sha256HexOf(file.content))},
                                {"size", size},
                                {"pointerSize", 134}};
            entries.push_back(std::move(entry));
        }
        for (const auto& raw : rawEntries)
            entries.push_back(raw);
        return entries;
    }

    // Keeps the lock throughout, so a page is cut from one consistent state. A pending failure is
    // used up first, before the query is looked at.
    void serveListing(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        if (listingFailures > 0) {
            --listingFailures;
            response.status = listingFailureStatus;
            response.set_content("{\"error\":\"unavailable\"}", "application/json");
            return;
        }
        const nlohmann::json all = listing();
        if (request.get_param_value("recursive") != "true") {
            response.status = 400;
            return;
        }
        // The cursor is a page number. With 5 entries and a page size of 2, no cursor gives
        // entries 0 and 1 and links to cursor=1; cursor=2 gives entry 4 alone and no link, as end
        // has reached 5. Page size 0 puts everything on one page.
        std::size_t page = 0;
        if (request.has_param("cursor")) page = std::stoul(request.get_param_value("cursor"));
        nlohmann::json body = nlohmann::json::array();
        std::size_t begin = pageSize ? page * pageSize : 0;
        std::size_t end = pageSize ? std::min(all.size(), begin + pageSize) : all.size();
        for (std::size_t i = begin; i < end; ++i)
            body.push_back(all[i]);
        if (end < all.size())
            response.set_header("Link", "<" + baseURL() + "/api/models/" + repoID +
                                            "/tree/main?recursive=true&cursor=" +
                                            std::to_string(page + 1) + ">; rel=\"next\"");
        response.set_content(body.dump(), "application/json");
    }

    // An empty validator sends no header, which is how HubValidators::none and a fault that
    // carries none take effect.
    static void setValidator(httplib::Response& response, HubValidators style,
                             const std::string& validator) {
        if (!validator.empty())
            response.set_header(style == HubValidators::etag ? "ETag" : "Last-Modified", validator);
    }

    // The validator of the file's current version; empty when the hub sends none.
    std::string validatorOf(const HubFile& file, int version) const {
        switch (validators) {
        case HubValidators::etag:
            // The quotes are part of an ETag's value. It depends on the content alone, so putting
            // the same bytes back brings back the same ETag.
            return "\"" + sha256HexOf(file.content).substr(0, 16) + "\"";
        case HubValidators::lastModified:
            // Minutes stay between 10 and 59, so they have two digits without padding: version 3
            // gives 07:13. Version 50 gives the same date as version 0.
            return "Wed, 21 Oct 2026 07:" + std::to_string(10 + version % 50) + ":00 GMT";
        case HubValidators::none:
            return {};
        }
        return {};
    }

    // Works on the caller's copy of the file. A status or oversized fault ends the answer early;
    // otherwise the range decision comes first, then the headers, then a provider that may stop
    // short.
    void serveContent(const httplib::Request& request, httplib::Response& response,
                      const HubFile& file) {
        std::optional<HubFault> fault;
        std::string validator;
        HubValidators style;
        {
            // Taken under one lock, then released before the answer is built. The fault is used up
            // here even when it has no effect, such as ignoreRange on a request without a Range.
            std::lock_guard lock(mutex);
            auto& queue = faults[file.path];
            if (!queue.empty()) {
                fault = queue.front();
                queue.pop_front();
            }
            validator = validatorOf(file, versions[file.path]);
            style = validators;
        }
        using Kind = HubFault::Kind;
        if (fault && fault->kind == Kind::status) {
            response.status = fault->status;
            response.set_content("failure", "text/plain");
            return;
        }
        const std::string path = file.path;
        if (fault && fault->kind == Kind::oversized) {
            setValidator(response, style, validator);
            response.status = 200;
            const std::size_t limit = fault->bytes;
            // The offset is what has been written so far: a limit of 100000 goes out as pieces of
            // 65536 and 34464 bytes, and the next call ends the body.
            response.set_chunked_content_provider(
                "application/octet-stream",
                [this, path, limit](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= limit) {
                        sink.done();
                        return true;
                    }
                    const std::string piece(std::min(pieceBytes, limit - offset), 'z');
                    // Written without the lock, so a slow client does not block the test's own
                    // calls; the bytes count once the write has succeeded.
                    if (!sink.write(piece.data(), piece.size())) return false;
                    std::lock_guard lock(mutex);
                    sent[path] += piece.size();
                    return true;
                });
            return;
        }
        // Shared with the provider, which outlives this call. As a copy, it also keeps a corrupted
        // byte out of the stored file. An offset past the end changes nothing.
        auto body = std::make_shared<std::string>(file.content);
        if (fault && fault->kind == Kind::corruptByte && fault->bytes < body->size())
            (*body)[fault->bytes] = static_cast<char>((*body)[fault->bytes] ^ 0x5a);

        // httplib would answer ranges by itself; this server decides like the hub does.
        const_cast<httplib::Request&>(request).ranges.clear();
        std::size_t start = 0;
        const auto header = request.has_header("Range")
                                ? std::optional<std::string>(request.get_header_value("Range"))
                                : std::nullopt;
        const auto requested = rangeStart(header);
        bool wanted = requested.has_value();
        const std::size_t from = requested.value_or(0);
        // If-Range: the range only of the version it names, else the whole file.
        const bool otherVersion = wanted && request.has_header("If-Range") &&
                                  request.get_header_value("If-Range") != validator;
        const bool ignoresIfRange = fault && fault->kind == Kind::ignoreIfRange;
        // With wanted cleared, the request falls through to 200 and the whole file.
        if (otherVersion && !ignoresIfRange) wanted = false;
        using Carried = HubFault::RangeValidator;
        if (otherVersion && ignoresIfRange && fault->rangeValidator == Carried::none)
            validator.clear();
        // The style is forced to etag so the value goes out as an ETag even when the hub is set to
        // Last-Modified: an If-Range of "abc" in quotes comes back as W/ followed by the same
        // quoted text.
        if (otherVersion && ignoresIfRange && fault->rangeValidator == Carried::weakOfRequested) {
            style = HubValidators::etag;
            validator = "W/" + request.get_header_value("If-Range");
        }
        setValidator(response, style, validator);
        if (wanted && !(fault && fault->kind == Kind::ignoreRange)) {
            if (from >= body->size()) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
                return;
            }
            // For 10 bytes and a start of 4, the header reads "bytes 4-9/10" and the length below
            // is 6.
            start = from;
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(body->size() - 1) + "/" +
                                                     std::to_string(body->size()));
        } else {
            response.status = 200;
        }
        const std::size_t length = body->size() - start;
        const bool cuts =
            fault && (fault->kind == Kind::dropAfter || fault->kind == Kind::holdAfter);
        // Counted from the start of this answer, not of the file, and capped at its length. The
        // full length is still announced, so the client can tell that a cut body is incomplete.
        const std::size_t limit = cuts ? std::min(fault->bytes, length) : length;
        const bool holds = fault && fault->kind == Kind::holdAfter;
        // Reached just for an empty file sent whole, since a range start at or past the end has
        // ended in 416. A drop or hold fault has no effect here.
        if (length == 0) {
            response.set_content("", "application/octet-stream");
            return;
        }
        // The provider's offset counts within the answer, so start is added to find the byte in
        // the file.
        response.set_content_provider(
            length, "application/octet-stream",
            [this, body, start, limit, holds, path](std::size_t offset, std::size_t,
                                                    httplib::DataSink& sink) {
                if (offset >= limit) {
                    if (holds) {
                        std::unique_lock lock(mutex);
                        holding = true;
                        changed.notify_all();
                        // Waiting gives up the mutex, so the test can go on calling the server.
                        // The destructor's stopping flag also ends the wait; without it, shutdown
                        // would hang on this worker.
                        changed.wait(lock, [&] { return released || stopping; });
                    }
                    return false; // closes the connection mid-body
                }
                // Capped by the limit, so the body ends at the exact byte the fault names and not
                // at a piece boundary.
                const std::size_t n = std::min(pieceBytes, limit - offset);
                if (!sink.write(body->data() + start + offset, n)) return false;
                std::lock_guard lock(mutex);
                sent[path] += n;
                return true;
            });
    }

    // Logs the request before routing it, so redirects, failures and 404s are in the log too.
    void handle(const httplib::Request& request, httplib::Response& response) {
        HubRequest recorded{request.path, {}, std::nullopt, std::nullopt};
        // The query is kept as it was sent, still encoded, while path is already decoded.
        if (const auto mark = request.target.find('?'); mark != std::string::npos)
            recorded.query = request.target.substr(mark + 1);
        if (request.has_header("Range")) recorded.range = request.get_header_value("Range");
        if (request.has_header("If-Range")) recorded.ifRange = request.get_header_value("If-Range");
        {
            std::lock_guard lock(mutex);
            log.push_back(recorded);
        }
        changed.notify_all();

        const std::string treePath = "/api/models/" + repoID + "/tree/main";
        const std::string resolvePrefix = "/" + repoID + "/resolve/main/";
        const std::string blobPrefix = "/cdn/" + repoID + "/";
        if (request.path == treePath) return serveListing(request, response);

        // A copy, so that the content can be served without the lock while the test replaces it. A
        // request on neither content route leaves path empty and normally ends in the 404. If a
        // path was added twice, the later file wins.
        std::optional<HubFile> file;
        bool viaResolve = false;
        std::string path;
        if (request.path.starts_with(resolvePrefix)) {
            path = request.path.substr(resolvePrefix.size());
            viaResolve = true;
        } else if (request.path.starts_with(blobPrefix)) {
            path = request.path.substr(blobPrefix.size());
        }
        {
            std::lock_guard lock(mutex);
            for (const HubFile& candidate : files)
                if (candidate.path == path) file = candidate;
        }
        if (!file) {
            response.status = 404;
            response.set_content("Entry not found", "text/plain");
            return;
        }
        // Just the resolve route redirects. The blob route has to serve the content itself, or the
        // client would be sent round in a loop.
        if (viaResolve && file->lfs) {
            // A signed, short-lived CDN address, as the hub hands out.
            response.status = 302;
            response.set_header("Location", baseURL() + blobPrefix + percentEncodeURLPath(path) +
                                                "?X-Signature=abc123");
            return;
        }
        serveContent(request, response, *file);
    }
};

HubTestServer::HubTestServer(std::string repoID) : impl_(std::make_unique<Impl>()) {
    impl_->repoID = std::move(repoID);
    auto& server = impl_->server;
    // A held answer occupies its worker until released, so other requests need threads of their
    // own.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection, so a retry or the next request opens a new one.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(2, 0);
    server.set_write_timeout(2, 0);
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    });
    // The system picks a free port, so several servers can run side by side. It must be known
    // before the thread starts, because handlers build addresses from it.
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("hub test server: cannot bind to 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits up to about two seconds for the server to run, in steps of 1 ms, so that a test does
    // not start before it is listening.
    for (int i = 0; i < 2000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: held handlers are woken first, then the server is stopped, then its thread
// joined. Setting the flag under the mutex keeps a handler that is just about to wait from missing
// the wake-up.
HubTestServer::~HubTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HubTestServer::baseURL() const {
    return impl_->baseURL();
}

void HubTestServer::addFile(HubFile file) {
    std::lock_guard lock(impl_->mutex);
    impl_->files.push_back(std::move(file));
}

void HubTestServer::addRawEntry(nlohmann::json entry) {
    std::lock_guard lock(impl_->mutex);
    impl_->rawEntries.push_back(std::move(entry));
}

// 0 goes back to a single page.
void HubTestServer::setPageSize(std::size_t entries) {
    std::lock_guard lock(impl_->mutex);
    impl_->pageSize = entries;
}

// Replaces the count left from an earlier call instead of adding to it; 0 ends the failures.
void HubTestServer::failListing(int status, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->listingFailureStatus = status;
    impl_->listingFailures = times;
}

void HubTestServer::addFault(const std::string& path, HubFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[path].push_back(fault);
}

// An unknown path changes nothing. Values already overridden stay so, whatever keepListing says.
void HubTestServer::replaceContent(const std::string& path, std::string content, bool keepListing) {
    std::lock_guard lock(impl_->mutex);
    for (HubFile& file : impl_->files) {
        if (file.path != path) continue;
        if (keepListing) {
            // Must run before the content is replaced: when 10 bytes give way to 12, the listing
            // goes on saying 10. An override that is already there is kept, so a second
            // replacement still lists the first version.
            if (!file.listedSize) file.listedSize = static_cast<std::int64_t>(file.content.size());
            if (file.lfs && !file.listedSha256) file.listedSha256 = sha256HexOf(file.content);
        }
        file.content = std::move(content);
        ++impl_->versions[path];
    }
}

void HubTestServer::setValidators(HubValidators validators) {
    std::lock_guard lock(impl_->mutex);
    impl_->validators = validators;
}

// Adds up over all requests for the file, retries and oversized bodies included; 0 for a file that
// has sent nothing.
std::size_t HubTestServer::bytesSent(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->sent.find(path);
    return found == impl_->sent.end() ? 0 : found->second;
}

std::vector<HubRequest> HubTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<HubRequest> HubTestServer::contentRequests(const std::string& path) const {
    bool lfs = false;
    {
        // The lock ends with this block because requests() takes the same mutex, which is not
        // recursive; still holding it there would deadlock.
        std::lock_guard lock(impl_->mutex);
        for (const HubFile& file : impl_->files)
            if (file.path == path) lfs = file.lfs;
    }
    const std::string served =
        lfs ? "/cdn/" + impl_->repoID + "/" + path : "/" + impl_->repoID + "/resolve/main/" + path;
    std::vector<HubRequest> matching;
    for (const HubRequest& request : requests())
        if (request.path == served) matching.push_back(request);
    return matching;
}

// Counts each page as one request, and failed listings as well.
std::size_t HubTestServer::listingRequests() const {
    std::size_t count = 0;
    for (const HubRequest& request : requests())
        if (request.path.starts_with("/api/models/")) ++count;
    return count;
}

// Returns false on timeout. Once one hold has been reached, later calls return true at once.
bool HubTestServer::waitUntilHolding(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->holding; });
}

void HubTestServer::releaseHeld() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->released = true;
    }
    impl_->changed.notify_all();
}

std::string unreachableHubAddress() {
    // Bound and closed again, never listened on: a connection is refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then writes the chosen port back into address, in
    // network byte order, which ntohs undoes below.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

} // namespace quillora::test
