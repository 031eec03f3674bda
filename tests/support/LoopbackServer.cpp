#include "tests/support/LoopbackServer.hpp"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <httplib.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace quillora::test {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// httplib adds the socket addresses to the request headers; they were never sent.
bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// httplib listens with a backlog of 5; with a dozen clients connecting at once the kernel drops
// SYNs and each dropped one costs a one-second retransmission. Linux lets a listening socket
// raise its backlog by calling listen() again.
class Server : public httplib::Server {
public:
    // Works only once the socket is bound, so the constructor calls it after bind_to_any_port().
    // The socket is a protected member of httplib's class, which is why there is a subclass.
    void widenBacklog() { ::listen(svr_sock_, 128); }
};

} // namespace

// ---- Gate ----------------------------------------------------------------------------------

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: a waiter that has just found the gate closed is then already
        // waiting when the notification comes, and cannot miss it.
        open_ = true;
    }
    // Several workers may be waiting at one gate, and all of them go on.
    opened_.notify_all();
}

bool Gate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool Gate::waitOpen(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The flag is checked before sleeping, so a gate opened earlier lets a later caller through at
    // once. False means the time ran out with the gate still closed.
    return opened_.wait_for(lock, timeout, [&] { return open_; });
}

// ---- RecordedRequest -----------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first match wins when a header was sent more than once. A header sent with an empty
    // value gives an empty string, unlike an absent one.
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// ---- Reply ---------------------------------------------------------------------------------

Reply Reply::json(int status, std::string body) {
    return text(status, std::move(body), "application/json; charset=utf-8");
}

Reply Reply::text(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

// One event per payload, with a "data:" line for each of its lines: "a\nb" becomes "data: a\ndata:
// b\n\n", which a client joins back into "a\nb". An empty payload still gives an event.
Reply Reply::sse(const std::vector<std::string>& payloads) {
    std::vector<std::string> blocks;
    for (const auto& payload : payloads) {
        std::string block;
        std::size_t start = 0;
        while (true) {
            const auto end = payload.find('\n', start);
            // On the last line `end` is npos, and the huge count that results makes substr take
            // the rest.
            block += "data: " + payload.substr(start, end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // The blank line ends the event; without it a client would keep waiting for more.
        blocks.push_back(block + "\n");
    }
    return sseRaw(std::move(blocks));
}

// Block i is sent unchanged as chunk i, so the caller supplies the newlines, may split an event
// between chunks, and can delay or gate each block by its index.
Reply Reply::sseRaw(std::vector<std::string> blocks) {
    Reply reply = chunkedText(std::move(blocks), "text/event-stream");
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
}

Reply Reply::chunkedText(std::vector<std::string> pieces, std::string contentType) {
    Reply reply;
    reply.contentType = std::move(contentType);
    reply.chunked = true;
    for (auto& piece : pieces)
        reply.chunks.push_back(Chunk{std::move(piece), {}, nullptr});
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Only the length and the byte are kept; handle() produces the body piece by piece, so a huge
// reply takes little memory.
Reply Reply::repeated(std::uint64_t length, char byte, std::string contentType) {
    Reply reply;
    reply.generatedLength = length;
    reply.generatedByte = byte;
    reply.contentType = std::move(contentType);
    return reply;
}

// `first` is sent once, then `piece` over and over until the client leaves or the server stops. An
// empty `first` adds no chunk, so the repeating starts at once.
Reply Reply::endless(std::string first, std::string piece, std::string contentType) {
    Reply reply;
    reply.contentType = std::move(contentType);
    reply.chunked = true;
    if (!first.empty()) reply.chunks.push_back(Chunk{std::move(first), {}, nullptr});
    reply.endlessPiece = std::move(piece);
    return reply;
}

// Changes this reply and returns it, so calls can be chained. on() and enqueue() take their reply
// by value, so changes belong before it is handed over.
Reply& Reply::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::withHeadDelay(std::chrono::milliseconds delay) {
    headDelay = delay;
    return *this;
}

// Copies of a reply share the gate: a fixed reply holds every request at the same one, and a
// single open() lets them all go.
Reply& Reply::withHeadGate(std::shared_ptr<Gate> gate) {
    headGate = std::move(gate);
    return *this;
}

// at() throws for a chunk that does not exist, so the chunks come first. The repeated piece of an
// endless reply is not a chunk and cannot be delayed this way.
Reply& Reply::withChunkDelay(std::size_t index, std::chrono::milliseconds delay) {
    chunks.at(index).delayBefore = delay;
    return *this;
}

Reply& Reply::withChunkGate(std::size_t index, std::shared_ptr<Gate> gate) {
    chunks.at(index).gateBefore = std::move(gate);
    return *this;
}

// Has handle() drop the requested ranges, so the whole body goes out with the reply's own status,
// as from a server without range support.
Reply& Reply::ignoringRange() {
    ignoreRange = true;
    return *this;
}

Reply& Reply::compressed() {
    compress = true;
    return *this;
}

// ---- LoopbackServer ------------------------------------------------------------------------

struct LoopbackServer::Impl {
    // Queued replies are used up first, one per request; then `fixed` or `handler` answers for
    // good. Each on() sets one of those two and clears the other, leaving the queue alone.
    struct Route {
        std::deque<Reply> queued;
        std::optional<Reply> fixed;
        Handler handler;
    };

    Server server;
    std::thread thread;

    // Guards everything declared below it; `server` and `thread` are outside it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed; // a request arrived, or shutdown began
    std::vector<RecordedRequest> log;
    std::map<std::pair<std::string, std::string>, Route> routes;
    bool stopping = false;
    // Gates that workers are waiting at, for the destructor to open.
    std::set<std::shared_ptr<Gate>> waitingGates;

    // Sleeps for `delay` unless shutdown begins; false when it did.
    bool pause(std::chrono::milliseconds delay) {
        if (delay <= std::chrono::milliseconds::zero()) return true;
        std::unique_lock lock(mutex);
        // Arriving requests notify `changed` too; the predicate sends the sleeper back for the
        // remaining time. wait_for returns the predicate's value, so true means shutdown and is
        // negated.
        return !changed.wait_for(lock, delay, [&] { return stopping; });
    }

    bool isStopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Waits for the gate unless shutdown begins; false when it did.
    bool passGate(const std::shared_ptr<Gate>& gate) {
        if (!gate) return true;
        {
            // Checking and inserting under one lock leaves no gap: the destructor sets `stopping`
            // and copies the set under the same mutex, so either it sees this gate or this worker
            // sees the flag.
            std::lock_guard lock(mutex);
            if (stopping) return false;
            waitingGates.insert(gate);
        }
        // Waits in short steps without holding the mutex, so other requests are still served. The
        // steps also cover two workers at one gate: they share a set entry, and the first to leave
        // erases it for both.
        while (!gate->waitOpen(std::chrono::milliseconds(50))) {
            std::lock_guard lock(mutex);
            if (stopping) break;
        }
        std::lock_guard lock(mutex);
        waitingGates.erase(gate);
        // Shutdown opens gates as well, so an open gate alone does not mean that the reply should
        // go on.
        return !stopping;
    }

    static RecordedRequest record(const httplib::Request& request) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        // Taken from the raw target, so it keeps its escapes: "/a?x=%20" gives "x=%20", while
        // `params` holds the decoded values.
        if (const auto mark = request.target.find('?'); mark != std::string::npos)
            recorded.query = request.target.substr(mark + 1);
        recorded.params = request.params;
        for (const auto& [name, value] : request.headers)
            if (!isPseudoHeader(name)) recorded.headers.emplace_back(name, value);
        recorded.body = request.body;
        return recorded;
    }

    // The reply for a request: queued first, then fixed or computed, else 404.
    Reply replyFor(const RecordedRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            Route* route = nullptr;
            // A HEAD request is answered like the GET of the same path, as servers do.
            std::vector<std::string> methods{request.method};
            if (request.method == "HEAD") methods.push_back("GET");
            // The first method with a route for this exact path wins, even if that route has
            // nothing left: a GET route whose queue is spent gives 404 and does not fall through
            // to "*".
            methods.push_back("*");
            for (const auto& method : methods) {
                auto found = routes.find({method, request.path});
                if (found != routes.end()) {
                    route = &found->second;
                    break;
                }
            }
            if (!route) return Reply::text(404, "Not Found");
            if (!route->queued.empty()) {
                Reply reply = std::move(route->queued.front());
                route->queued.pop_front();
                return reply;
            }
            if (route->fixed) return *route->fixed;
            // Copied out to run after the lock is released. A handler that called requests() or
            // enqueue() under it would deadlock, as the mutex is not recursive.
            handler = route->handler;
        }
        if (!handler) return Reply::text(404, "Not Found");
        return handler(request);
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded = record(request);
        {
            // Logged before any delay or gate, so a test can wait for the request to arrive while
            // its reply is still held.
            std::lock_guard lock(mutex);
            log.push_back(recorded);
        }
        changed.notify_all();

        Reply reply = replyFor(recorded);
        if (!pause(reply.headDelay) || !passGate(reply.headGate)) {
            // Reached only when shutdown cut the wait short.
            response.status = 503;
            return;
        }
        // httplib answers Range requests and compresses bodies by itself, driven by the
        // request; a real server would do either only where the reply says so.
        auto& mutableRequest = const_cast<httplib::Request&>(request);
        // Ranges survive only for a 200 reply of known length; an error body or a chunked stream
        // is sent whole.
        if (reply.ignoreRange || reply.status != 200 || reply.chunked)
            mutableRequest.ranges.clear();
        if (!reply.compress) mutableRequest.headers.erase("Accept-Encoding");
        // Left unset, the status becomes 206 for a served range (and 200 otherwise).
        if (reply.status != 200 || request.ranges.empty()) response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        if (reply.generatedLength) {
            // httplib calls the provider until the length is reached, so 100 KiB go out as 64 and
            // then 36. The offset can be ignored because all bytes are alike, which also makes
            // ranges work.
            auto piece = std::make_shared<std::string>(64 * 1024, reply.generatedByte);
            response.set_content_provider(
                *reply.generatedLength, reply.contentType,
                [piece](std::size_t, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(piece->data(), std::min(length, piece->size()));
                });
            return;
        }
        if (!reply.chunked) {
            if (reply.body.empty()) {
                // A 200 reply keeps its content type even with an empty body; other statuses go
                // out without one.
                if (reply.status == 200) response.set_content("", reply.contentType);
                return;
            }
            if (reply.compress) { // httplib compresses plain bodies only
                response.set_content(reply.body, reply.contentType);
                return;
            }
            // A provider instead of set_content: httplib copies a plain body around before the
            // first byte leaves, which costs a noticeable part of a second for tens of MiB.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            response.set_content_provider(
                body->size(), reply.contentType,
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                });
            return;
        }
        // The provider runs after this function has returned, so its state lives in shared
        // pointers that it holds. Each call sends at most one chunk, and `next` remembers the
        // place.
        auto chunks = std::make_shared<std::vector<Chunk>>(std::move(reply.chunks));
        auto next = std::make_shared<std::size_t>(0);
        auto endless = std::make_shared<std::optional<std::string>>(std::move(reply.endlessPiece));
        response.set_chunked_content_provider(
            reply.contentType, [this, chunks, next, endless](std::size_t, httplib::DataSink& sink) {
                // Tested before the normal end below, since an endless reply has also run out of
                // chunks by now.
                if (*next == chunks->size() && *endless) {
                    // A failed write (the client left) or a stopping server ends it.
                    return !isStopping() && sink.write((*endless)->data(), (*endless)->size());
                }
                if (*next == chunks->size()) {
                    sink.done();
                    return true;
                }
                const Chunk& chunk = (*chunks)[(*next)++];
                // Returning false drops the connection without the closing chunk, so the client
                // sees a body cut short, not a finished one.
                if (!pause(chunk.delayBefore) || !passGate(chunk.gateBefore)) return false;
                return sink.write(chunk.bytes.data(), chunk.bytes.size());
            });
    }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // Enough workers for the concurrency tests; handlers may block on gates.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection, answered with "Connection: close": an idle keep-alive
    // connection would hold its worker, and so the destructor, for the keep-alive time. The
    // time-out is how long a fresh connection may take to send its request (under load, more
    // than the few milliseconds a zero time-out allows).
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(2, 0);
    server.set_write_timeout(2, 0);
    server.set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    };
    server.Get(".*", handler); // HEAD requests arrive here too
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);

    port_ = server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts: the destructor does not run for a half-built object, and a
    // joinable thread would end the program.
    if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind to 127.0.0.1");
    impl_->server.widenBacklog();
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // The socket already listens (connections queue), but wait for the accept loop anyway.
    for (int i = 0; i < 2000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    std::vector<std::shared_ptr<Gate>> gates;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Copied so that the gates can be opened without the mutex, while woken workers erase
        // their entries from the set.
        gates.assign(impl_->waitingGates.begin(), impl_->waitingGates.end());
    }
    // Wakes the workers sleeping in pause(), which then give up their replies.
    impl_->changed.notify_all();
    for (const auto& gate : gates)
        gate->open();
    impl_->server.stop();
    // httplib's listen call returns only after its workers have finished, so no handler still uses
    // `impl_` when it is freed. A worker left at a gate would hold up this join, hence the order
    // above.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view path) const {
    return baseURL() + std::string(path);
}

void LoopbackServer::on(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    auto& route = impl_->routes[{std::move(method), std::move(path)}];
    route.fixed = std::move(reply);
    // A handler set earlier is dropped, so the latest on() counts. Replies already queued still go
    // first.
    route.handler = nullptr;
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    auto& route = impl_->routes[{std::move(method), std::move(path)}];
    // replyFor() looks at the fixed reply before the handler, so one left here would hide the new
    // handler.
    route.fixed.reset();
    route.handler = std::move(handler);
}

void LoopbackServer::enqueue(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}].queued.push_back(std::move(reply));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, which stays valid while workers go on adding to the log.
    return impl_->log;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log.size();
}

RecordedRequest LoopbackServer::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->log.empty()) {
        // Marks the test as failed and goes on with an empty record, since back() on an empty log
        // is undefined.
        ADD_FAILURE() << "the loopback server received no request";
        return {};
    }
    return impl_->log.back();
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts the whole log since the last clearRequests(), not new arrivals: after one earlier
    // request, a count of 2 waits for one more. Enough requests already logged return true at
    // once; false means the time ran out.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    // Only the log is emptied; routes and queued replies stay in force.
    impl_->log.clear();
}

} // namespace quillora::test
