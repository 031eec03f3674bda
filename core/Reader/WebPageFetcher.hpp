#pragma once

#include "core/Privacy/NetworkService.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Downloads a web page's HTML for the reader and owns the reader's one byte-to-text decoder,
// which also serves EPUB chapters and text files. Holds no state of its own; the session is
// borrowed and must outlive the fetcher.
class WebPageFetcher {
public:
    // Who asked for the page. An address typed or pasted by the user may name this machine or
    // the local network; one handed in by another program (the "quillora:" scheme, the bus)
    // never reaches them, on any hop, judged on the resolved address.
    enum class Origin { user, outside };

    // Decides, for loads of outside origin, which resolved addresses may be reached.
    using AddressFilter = std::function<bool(std::string_view numericAddress)>;

    // Bodies beyond this stop the transfer (dataLengthExceedsMaximum).
    static constexpr std::uint64_t maxPageBytes = 20ull * 1024 * 1024;
    // No byte for this long ends the transfer; a slow page that keeps sending is not cut.
    static constexpr std::chrono::seconds idleTimeout{15};
    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
        "Gecko) Version/17 Safari/605.1.15";

    // The filter defaults to public unicast addresses only (HostClassifier).
    explicit WebPageFetcher(NetworkService& session, AddressFilter outsideFilter = {});

    // The page as text. Blocking; run it off the interface thread; `stop` ends the transfer at
    // once with CancellationError. Throws CloudEngineError badURL (not http or https),
    // privacyBlocked (privacy mode, nothing sent), http(status) for 400 and above, and
    // emptyResponse for a blank page; the session's own errors pass through unchanged.
    std::string fetchHTML(const std::string& url, Origin origin, std::stop_token stop = {}) const;

    // Bytes to text, never failing; the first step that yields text wins: a byte-order mark
    // (UTF-8, UTF-16 and UTF-32 in either order, the mark removed), the declared charset, strict
    // UTF-8, a charset named in the first 2 048 bytes (meta tag or XML declaration), then UTF-8
    // with every invalid sequence replaced by U+FFFD.
    static std::string decode(std::string_view data,
                              const std::optional<std::string>& textEncodingName);

    // The text of bytes that begin with a byte-order mark; absent without one.
    static std::optional<std::string> decodeByteOrderMarked(std::string_view data);
    // The whole data in the converter named `encoding`, absent when any byte sequence is
    // invalid in it or the name is unknown.
    static std::optional<std::string> decodeStrictly(std::string_view data,
                                                     const std::string& encoding);
    // The converter name for an IANA character-set name (any case); absent when unknown.
    // Labels that name a subset of a common superset read as the superset ("gb2312" as GBK).
    static std::optional<std::string> encoding(std::string_view ianaName);

private:
    NetworkService& session_;
    AddressFilter outsideFilter_;
};

} // namespace quillora
