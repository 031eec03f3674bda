/*
 * Fetches access tokens for a pair of API key and secret key and reuses them until they expire.
 * token() looks in the cache under the mutex, releases it for the request, checks the reply and
 * takes the mutex again to store the new entry. Expiry is measured on the monotonic clock, so a
 * change of the system time does not affect it. The keys are registered with the log before they
 * are used, and the token before it is stored.
 */
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Logging/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillora {

namespace {

// Far beyond any real lifetime, and small enough that adding it to a clock reading cannot
// overflow.
constexpr std::int64_t maxLifetimeSeconds = 100ll * 365 * 24 * 3600;

// A token reply that is not JSON fails with the parser's error kind, but without the parser's
// excerpt of the body: that excerpt could be a piece of the token.
nlohmann::json parseTokenReply(const std::string& body) {
    try {
        return boundedjson::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // The id and byte offset of the original error are kept, so a handler can still tell what
        // kind of failure it was and where.
        throw nlohmann::json::parse_error::create(e.id, e.byte, "the token reply is not JSON",
                                                  static_cast<const nlohmann::json*>(nullptr));
    }
}

} // namespace

BaiduOAuth& BaiduOAuth::shared() {
    // A function-local static is built on first use, and the language guarantees a single
    // construction even when several threads arrive together.
    static BaiduOAuth instance;
    return instance;
}

BaiduOAuth::BaiduOAuth(std::string endpoint, Clock& clock)
    : endpoint_(std::move(endpoint)), clock_(&clock) {}

BaiduOAuth::Key BaiduOAuth::keyOf(const std::string& apiKey, const std::string& secretKey) {
    return {apiKey, SigningKit::sha256Hex(secretKey)};
}

std::string BaiduOAuth::tokenURL(const std::string& apiKey, const std::string& secretKey) const {
    return endpoint_ +
           "/oauth/2.0/token?grant_type=client_credentials&client_id=" + percentEncode(apiKey) +
           "&client_secret=" + percentEncode(secretKey);
}

std::string BaiduOAuth::token(const std::string& apiKey, const std::string& secretKey,
                              NetworkService& session, std::stop_token stop) {
    Log::registerSecret(apiKey);
    Log::registerSecret(secretKey);
    const Key key = keyOf(apiKey, secretKey);
    {
        std::lock_guard lock(mutex_);
        // An entry whose expiry equals the current reading no longer counts. Expired entries stay
        // in the map until a new token for the same key replaces them.
        if (auto found = cache_.find(key);
            found != cache_.end() && found->second.expiry > clock_->monotonicNow())
            return found->second.token;
    }

    const std::string url = tokenURL(apiKey, secretKey);
    EndpointURL::require(url);
    HTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = AuxServiceClient::requestTimeout;
    // The URL itself holds the secret key, so the request needs this mark although no header
    // carries a credential.
    request.carriesCredentials = true;
    const HTTPResponse response = session.data(request, stop);
    ensureOK(response);

    const nlohmann::json reply = parseTokenReply(response.body);
    if (!reply.is_object())
        throw nlohmann::json::type_error::create(302, "the token reply is not an object", &reply);
    std::string token;
    // A missing or null access_token leaves the string empty for the check further down; a value
    // of another type makes get() throw a type_error.
    if (auto found = reply.find("access_token"); found != reply.end() && !found->is_null())
        token = found->get<std::string>();
    std::int64_t lifetime = defaultLifetimeSeconds;
    if (auto found = reply.find("expires_in"); found != reply.end() && !found->is_null()) {
        // Tested by hand because get<std::int64_t>() would silently truncate a floating-point
        // value such as 3600.5.
        if (!found->is_number_integer())
            throw nlohmann::json::type_error::create(302, "expires_in is not an integer", &*found);
        lifetime = found->get<std::int64_t>();
    }
    // An empty token would authorise nothing; it is treated like a missing one.
    if (token.empty()) throw CloudEngineError::missingKey();
    Log::registerSecret(token);

    lifetime = std::clamp(lifetime, -maxLifetimeSeconds, maxLifetimeSeconds);
    // The margin comes off here: an announced 2592000 seconds give an expiry 2588400 seconds
    // ahead. A lifetime of 3600 or less gives an entry that has already expired, so the token
    // serves this call and the next call fetches again.
    const Clock::Instant expiry =
        clock_->monotonicNow() + std::chrono::seconds(lifetime - expiryMarginSeconds);
    {
        std::lock_guard lock(mutex_);
        // Assignment matters here: a plain insert would keep the expired entry, and each later
        // call would fetch again.
        cache_.insert_or_assign(key, Entry{token, expiry});
    }
    Log::net().info("百度访问令牌已更新，有效期 %lld 秒", static_cast<long long>(lifetime));
    return token;
}

} // namespace quillora
