#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::test {

// A one-way latch that a test opens. The server waits on gates before sending a head or a
// chunk, so that a test can prove what the client saw before the server went on. A server
// being destroyed opens every gate it waits on, so a forgotten gate never hangs a test.
class Gate {
public:
    static std::shared_ptr<Gate> make() { return std::make_shared<Gate>(); }

    void open();
    bool isOpen() const;
    // Waits until the gate opens or `timeout` passes; true when it is open.
    bool waitOpen(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // decoded, without the query
    std::string query; // raw, without "?"
    std::multimap<std::string, std::string> params;
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string body;

    // The first value of that header, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// One piece of a chunked body, written with its own write so the client sees it on its own.
struct Chunk {
    std::string bytes;
    std::chrono::milliseconds delayBefore{0};
    std::shared_ptr<Gate> gateBefore; // written only once this gate is open
};

// What the server answers.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // When set, the body is sent with chunked transfer encoding, one write per chunk.
    bool chunked = false;
    std::vector<Chunk> chunks;
    // Before the status line is sent: wait this long, then for this gate.
    std::chrono::milliseconds headDelay{0};
    std::shared_ptr<Gate> headGate;
    // The server answers a Range request for a plain body with 206 by itself; set this to
    // play a server that ignores Range and sends everything with 200.
    bool ignoreRange = false;
    // When set, the body is this many copies of `generatedByte`, made while it is sent: a
    // large answer without holding it in memory. Takes the place of `body`.
    std::optional<std::uint64_t> generatedLength;
    char generatedByte = 'x';
    // When set, the body is chunked and never ends: this piece again and again (after the
    // chunks, if any) until the client goes away. Takes the place of `body`.
    std::optional<std::string> endlessPiece;
    // Compress the body (gzip, brotli) when the client accepts it. Off by default, since a
    // compressor holds back small chunks and so would hide how a stream arrives.
    bool compress = false;

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body,
                      std::string contentType = "text/plain; charset=utf-8");
    // A server-sent-event stream: each payload becomes one "data: …\n\n" block, one chunk each
    // (a payload with line breaks becomes several "data:" lines of the same event).
    static Reply sse(const std::vector<std::string>& payloads);
    // The same, but each block is written exactly as given.
    static Reply sseRaw(std::vector<std::string> blocks);
    static Reply chunkedText(std::vector<std::string> pieces,
                             std::string contentType = "text/plain; charset=utf-8");
    static Reply redirect(int status, std::string location);
    static Reply repeated(std::uint64_t length, char byte,
                          std::string contentType = "application/octet-stream");
    // A chunked answer that sends `first` and then `piece` over and over, never ending by
    // itself: a peer whose stream has no end.
    static Reply endless(std::string first, std::string piece,
                         std::string contentType = "text/event-stream");

    Reply& withHeader(std::string name, std::string value);
    Reply& withHeadDelay(std::chrono::milliseconds delay);
    Reply& withHeadGate(std::shared_ptr<Gate> gate);
    Reply& withChunkDelay(std::size_t index, std::chrono::milliseconds delay);
    Reply& withChunkGate(std::size_t index, std::shared_ptr<Gate> gate);
    Reply& ignoringRange();
    Reply& compressed();
};

// A real HTTP/1.1 server on 127.0.0.1 and a random port, for tests that speak a service's
// wire protocol. It listens from the constructor on and is stopped and joined by the
// destructor. Every request is recorded, matched or not; unmatched ones get 404.
class LoopbackServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string baseURL() const;
    // baseURL() + path
    std::string url(std::string_view path) const;

    // Scripted replies per method and exact path; method "*" matches any method, and a HEAD
    // request falls back to the GET route (the server sends the head only). A queued
    // reply is served once, in order, before the route's fixed reply or handler.
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, Handler handler);
    void enqueue(std::string method, std::string path, Reply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // The last request; fails the test when there is none.
    RecordedRequest lastRequest() const;
    // True once at least `count` requests arrived, false after `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace quillora::test
