#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Models/TranslationResult.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Where a signed request takes its per-request salt from. The engines default to
// SigningKit::randomUUID; tests pass a fixed one so that signatures are reproducible.
using SaltSource = std::function<std::string()>;

// What the six machine-translation engines (Baidu, Youdao, Caiyun, NiuTrans, Google,
// Microsoft) share: the two-field credential split, the reading of a service's error code, the
// joining of translated segments, and the course of one translation after the request is
// built. Pure functions, safe from any thread.
struct RESTTranslation {
    // A two-field credential split at "|" at most once, with empty pieces dropped: a "|" that
    // would end an empty piece is skipped, the first piece runs to the first "|" that ends a
    // non-empty piece, and the whole rest (which may hold "|") is the second piece unless it is
    // empty. "X|Y|Z" gives {X, Y|Z}; "X|" gives {X}; "|Y" gives {Y}; "||" gives {}.
    static std::vector<std::string> splitTwoFields(const std::string& credential);

    // The two pieces of a credential that needs both (Baidu's app ID and secret, Youdao's app
    // key and secret).
    struct Pair {
        std::string first;
        std::string second;
    };
    // Calls the provider and splits its credential; anything but two pieces fails with
    // missingKey before anything is sent.
    static Pair requireTwoFields(const CredentialProvider& provider);

    // A service's error code given as text: an optional "+" or "-" and one or more ASCII
    // digits, nothing else, within a signed 64-bit integer; -1 for anything else.
    static std::int64_t serviceCode(std::string_view text);

    // The translated segments in reply order joined with a line feed, nothing trimmed. An
    // empty segment still contributes its line feed.
    static std::string joinSegments(const std::vector<std::string>& segments);

    // The reply member `name` of an object, or null when it is missing or JSON null. Throws
    // the decoder's type error when `reply` is not an object.
    static const nlohmann::json* optionalMember(const nlohmann::json& reply, const char* name);

    // The rest of a translation once the request is built (credential and URL already
    // checked): send it once through `session` (its errors, privacy refusal included, pass
    // unchanged), check the status (above 399 is http(status), body unread), decode the body
    // as JSON (decoder errors pass unchanged), read the translation with `readReply` (which
    // throws the service's own errors), and fail with emptyResponse when it is empty.
    static TranslationResult
    complete(NetworkService& session, const HTTPRequest& request, std::stop_token stop,
             const std::function<std::string(const nlohmann::json& reply)>& readReply,
             const std::string& engineID, const std::string& displayName);
};

} // namespace quillora
