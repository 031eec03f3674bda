#pragma once

#include "core/Base/Clock.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

namespace quillora {

// Access tokens of Baidu's AI platform (the OAuth 2.0 client-credentials grant), which its
// recognition and speech calls carry. Tokens are kept in memory until an hour before the end
// of their announced lifetime, so consecutive calls cost one token request per lifetime.
//
// The cache is keyed by the API key and the secret key together: a corrected (or wrongly
// changed) secret key is always checked by the service instead of being hidden behind a token
// that the old secret obtained. Thread-safe; the lock is held for the look-up and the store
// only, never across the request, so concurrent first calls may each fetch (the last store
// wins).
class BaiduOAuth {
public:
    // Scheme and host of the token endpoint.
    static constexpr const char* defaultEndpoint = "https://aip.baidubce.com";
    // The lifetime assumed when the reply announces none: 30 days.
    static constexpr std::int64_t defaultLifetimeSeconds = 2'592'000;
    // A token counts as expired this long before the end of its announced lifetime.
    static constexpr std::int64_t expiryMarginSeconds = 3600;

    // The cache of the process, against the default endpoint and the real clock.
    static BaiduOAuth& shared();

    // `clock` is borrowed and outlives the cache. `endpoint` is scheme, host and optional port
    // without a trailing "/"; tests point it at a loopback server.
    explicit BaiduOAuth(std::string endpoint = defaultEndpoint, Clock& clock = Clock::system());
    BaiduOAuth(const BaiduOAuth&) = delete;
    BaiduOAuth& operator=(const BaiduOAuth&) = delete;

    // A token for the key pair: the cached one while it is unexpired (nothing is sent), else a
    // new one fetched through `session` and cached. Fails with badURL, the session's own
    // error (privacy refusal, time-out), http(status) above 399, a JSON decoding error for a
    // reply that is not the token reply, and missingKey for a reply without a token; a failed
    // fetch leaves the cache as it was. Blocking; `stop` cancels.
    std::string token(const std::string& apiKey, const std::string& secretKey,
                      NetworkService& session, std::stop_token stop = {});

    // The token request's URL: endpoint, "/oauth/2.0/token" and the grant, client_id and
    // client_secret query items, values percent-encoded. It holds the secret key: never log it.
    std::string tokenURL(const std::string& apiKey, const std::string& secretKey) const;

private:
    struct Entry {
        std::string token;
        Clock::Instant expiry;
    };
    // The API key and the SHA-256 of the secret key: the map need not hold the secret itself.
    using Key = std::pair<std::string, std::string>;
    static Key keyOf(const std::string& apiKey, const std::string& secretKey);

    std::string endpoint_;
    Clock* clock_;
    std::mutex mutex_;
    std::map<Key, Entry> cache_;
};

} // namespace quillora
