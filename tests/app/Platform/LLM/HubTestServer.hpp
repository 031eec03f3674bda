#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// One file a test hub serves.
struct HubFile {
    std::string path;
    std::string content;
    // Stored through LFS: listed with "lfs": {"oid": SHA-256}, and its resolve URL answers 302
    // to a blob route, as the real hub sends large files to its CDN.
    bool lfs = false;
    // Listed in place of the content's real SHA-256 / size.
    std::optional<std::string> listedSha256;
    std::optional<std::int64_t> listedSize;
    // Listed without a "size".
    bool omitSize = false;

    static HubFile plain(std::string path, std::string content) {
        HubFile file;
        file.path = std::move(path);
        file.content = std::move(content);
        return file;
    }
    static HubFile stored(std::string path, std::string content) {
        HubFile file = plain(std::move(path), std::move(content));
        file.lfs = true;
        return file;
    }
};

// What the next request for a file's content gets instead of a clean answer; each fault is
// used by one request, in the order added.
struct HubFault {
    enum class Kind {
        status,
        dropAfter,
        corruptByte,
        ignoreRange,
        holdAfter,
        oversized,
        ignoreIfRange
    };
    // What a range answered in spite of If-Range carries: the file's current validator, none,
    // or the weak form of the validator the request named.
    enum class RangeValidator { current, none, weakOfRequested };

    Kind kind = Kind::status;
    int status = 0;
    std::size_t bytes = 0;
    RangeValidator rangeValidator = RangeValidator::current;

    static HubFault httpStatus(int status) { return {Kind::status, status, 0}; }
    // Announces the whole length, sends this many body bytes, then closes the connection.
    static HubFault dropAfter(std::size_t bytes) { return {Kind::dropAfter, 0, bytes}; }
    // Sends the content with the byte at this offset (of the whole file) flipped.
    static HubFault corruptByte(std::size_t offset) { return {Kind::corruptByte, 0, offset}; }
    // Answers a Range request with 200 and the whole file.
    static HubFault ignoringRange() { return {Kind::ignoreRange, 0, 0}; }
    // Sends this many body bytes, then waits until released (or the server stops) and closes.
    static HubFault holdAfter(std::size_t bytes) { return {Kind::holdAfter, 0, bytes}; }
    // Answers 200 with a chunked body (no length announced) of this many bytes, whatever the
    // file's size: a server that sends far more than the listing gives.
    static HubFault oversized(std::size_t bytes) { return {Kind::oversized, 0, bytes}; }
    // Answers a Range request with 206 even when its If-Range names another version.
    static HubFault ignoringIfRange(RangeValidator carried = RangeValidator::current) {
        return {Kind::ignoreIfRange, 0, 0, carried};
    }
};

// A request as the hub received it.
struct HubRequest {
    std::string path; // decoded, without the query
    std::string query;
    std::optional<std::string> range;
    std::optional<std::string> ifRange;
};

// Which validator the hub's file answers carry: the ETag (the content's hash, as the hub
// gives it), Last-Modified (one date per version of the file), or none.
enum class HubValidators { etag, lastModified, none };

// A model hub on 127.0.0.1 speaking the hub's two routes over real HTTP: the recursive tree
// listing (optionally split into pages linked by a Link: rel="next" header) and the resolve
// route, with 302 redirects to a blob route for LFS files, Range requests answered with 206,
// and faults injected per file. Built on cpp-httplib directly because the shared loopback
// server has no way to cut a body short at a chosen byte or to answer ranges of its own body.
class HubTestServer {
public:
    explicit HubTestServer(std::string repoID);
    ~HubTestServer();
    HubTestServer(const HubTestServer&) = delete;
    HubTestServer& operator=(const HubTestServer&) = delete;

    std::string baseURL() const;

    void addFile(HubFile file);
    // A listing entry as given (a folder, a malformed or unsafe entry).
    void addRawEntry(nlohmann::json entry);
    // Splits the listing into pages of this many entries.
    void setPageSize(std::size_t entries);
    // The next `times` listing requests answer with this status.
    void failListing(int status, int times = 1000);
    void addFault(const std::string& path, HubFault fault);
    // A new version of a file: the listing and every later answer give this content (and
    // its new validator); the listed size and hash stay as they were when `keepListing`.
    void replaceContent(const std::string& path, std::string content, bool keepListing = false);
    void setValidators(HubValidators validators);
    // The body bytes the server has handed to the connection for this file's content.
    std::size_t bytesSent(const std::string& path) const;

    std::vector<HubRequest> requests() const;
    // The requests that reached this file's content: its blob route for an LFS file (each one
    // followed a redirect from the resolve route), else its resolve route.
    std::vector<HubRequest> contentRequests(const std::string& path) const;
    std::size_t listingRequests() const;

    // Waits until a holdAfter fault has sent its bytes and is holding.
    bool waitUntilHolding(std::chrono::milliseconds timeout) const;
    void releaseHeld();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256HexOf(const std::string& bytes);
// Deterministic bytes that do not repeat in short cycles.
std::string pseudoRandomBytes(std::size_t length, std::uint32_t seed);

// A loopback address that nothing listens on: the port was free a moment ago. A download
// from it fails with "cannot connect".
std::string unreachableHubAddress();

} // namespace quillora::test
