#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Addresses of the help site. The help command and the about pane open them in the default
// browser.
struct SupportLinks {
    // The base address: https, an empty path and a trailing "/".
    static constexpr std::string_view site = "https://quillora.app/";

    // `site`, with "?v=" and the version when one is given (every character that is not a
    // letter, mark, digit, ".", "_" or "-" percent-encoded, so "1.2 (beta)" gives
    // "v=1.2%20%28beta%29"), and with "#" and the anchor as it stands when one is given. When
    // the result is not a well-formed address (an anchor with a space, a second "#", a stray
    // "%"), the answer is `site` alone, so the browser is never handed a broken address.
    static std::string helpURL(const std::optional<std::string>& appVersion,
                               const std::optional<std::string>& anchor);

    // Whether `text` is a well-formed absolute address (an IRI: RFC 3986 with the non-ASCII
    // characters RFC 3987 allows). Exposed for tests.
    static bool isWellFormedAddress(std::string_view text);
};

} // namespace quillora
