/*
 * Fetches a page over HTTP or HTTPS and turns its bytes into UTF-8 text. A fetch passes the scheme
 * and privacy checks before it builds a request, then hands the body and the response's declared
 * charset to the decoder. The decoder tries a byte-order mark, the declared charset, UTF-8 and a
 * charset named in the text in turn, each step falling through to the next when it yields nothing.
 * Charset names are vetted and mapped to an ICU converter name first, and the ICU conversions
 * share one helper that is either strict or substituting.
 */
#include "core/Reader/WebPageFetcher.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/HostClassifier.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace quillora {
namespace {

constexpr std::size_t sniffWindow = 2048;

// Changes only A to Z, whatever the locale, so bytes of 0x80 and above in undecoded page data pass
// through unaltered.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

std::optional<std::string> schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (char c : url.substr(0, colon))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    return asciiLowercased(url.substr(0, colon));
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// Converts all of `data`; with `strict` the first invalid or unmappable sequence fails the
// conversion, otherwise each becomes U+FFFD.
std::optional<std::string> convert(std::string_view data, const std::string& encoding,
                                   bool strict) {
    Converter converter = openConverter(encoding);
    if (!converter) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (strict)
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
    else
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                            nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;

    icu::UnicodeString text;
    const char* source = data.data();
    const char* const sourceEnd = data.data() + data.size();
    UChar buffer[4096];
    do {
        UChar* target = buffer;
        // Reset on each pass, because ICU calls return at once when handed a failure status, and a
        // full buffer is reported as one. The call advances source, so the next pass resumes
        // there: 10,000 ASCII bytes take three passes of 4,096, 4,096 and 1,808 units.
        status = U_ZERO_ERROR;
        // The flush argument is true because the whole input is present; a sequence cut off at the
        // end then counts as invalid instead of being held back for more bytes.
        ucnv_toUnicode(converter.get(), &target, buffer + 4096, &source, sourceEnd, nullptr, true,
                       &status);
        text.append(buffer, static_cast<int32_t>(target - buffer));
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isCharsetNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Only the text is lowercased, so the word must be given in lower case.
bool matchesAt(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (asciiLower(text[at + i]) != word[i]) return false;
    return true;
}

// The first "charset=" or "encoding=" (any case), an optional quote, then the name: the
// leftmost place where a name of at least one character follows. Bytes are read as Latin-1,
// so every byte stands for itself.
std::optional<std::string> sniffedCharset(std::string_view data) {
    const std::string_view head = data.substr(0, std::min(data.size(), sniffWindow));
    for (std::size_t i = 0; i < head.size(); ++i) {
        std::size_t at;
        if (matchesAt(head, i, "charset="))
            at = i + 8;
        else if (matchesAt(head, i, "encoding="))
            at = i + 9;
        else
            continue;
        if (at < head.size() && (head[at] == '"' || head[at] == '\'')) ++at;
        std::size_t end = at;
        while (end < head.size() && isCharsetNameChar(head[end]))
            ++end;
        // An empty name, as in charset="", does not end the search; the scan goes on to the next
        // match. For charset="gbk" at offset 0, the quote at 8 is skipped and the name spans 9 to
        // 12.
        if (end > at) return std::string(head.substr(at, end - at));
    }
    return std::nullopt;
}

} // namespace

WebPageFetcher::WebPageFetcher(NetworkService& session, AddressFilter outsideFilter)
    : session_(session), outsideFilter_(std::move(outsideFilter)) {
    // An empty std::function throws when called, so the default fills it here, before a request
    // can carry it.
    if (!outsideFilter_) outsideFilter_ = &HostClassifier::isPublicUnicastAddress;
}

std::string WebPageFetcher::fetchHTML(const std::string& url, Origin origin,
                                      std::stop_token stop) const {
    const auto scheme = schemeOf(url);
    if (!scheme || (*scheme != "http" && *scheme != "https")) throw CloudEngineError::badURL();
    // Must stay ahead of the session call, so that privacy mode stops the fetch before anything is
    // sent.
    if (PrivacyGuard::shared().isPrivacyMode()) throw CloudEngineError::privacyBlocked();

    HTTPRequest request = HTTPRequest::get(url);
    request.timeout = idleTimeout;
    request.maxBodyBytes = maxPageBytes;
    request.setHeader("User-Agent", userAgent);
    request.setHeader("Accept", "text/html,application/xhtml+xml");
    // Requests of user origin carry no filter from here, which is what lets a typed address name a
    // local host.
    if (origin == Origin::outside) request.addressFilter = outsideFilter_;

    const HTTPResponse response = session_.data(request, std::move(stop));
    if (response.status >= 400) throw CloudEngineError::http(response.status);
    std::string text = decode(response.body, response.textEncodingName());
    if (unicode::isBlank(text)) throw CloudEngineError::emptyResponse();
    return text;
}

std::optional<std::string> WebPageFetcher::decodeByteOrderMarked(std::string_view data) {
    const auto startsWith = [&](std::string_view mark) { return data.starts_with(mark); };
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes inside the marks. As plain C strings, the UTF-32LE mark
    // would shrink to two bytes and match UTF-16LE text, and the UTF-32BE mark would be empty and
    // match everything.
    if (startsWith("\xEF\xBB\xBF"sv)) return unicode::lossyUTF8(data.substr(3));
    // UTF-32 first: its little-endian mark begins like UTF-16's.
    if (startsWith("\xFF\xFE\x00\x00"sv)) return convert(data.substr(4), "UTF-32LE", false);
    if (startsWith("\x00\x00\xFE\xFF"sv)) return convert(data.substr(4), "UTF-32BE", false);
    if (startsWith("\xFF\xFE"sv)) return convert(data.substr(2), "UTF-16LE", false);
    if (startsWith("\xFE\xFF"sv)) return convert(data.substr(2), "UTF-16BE", false);
    return std::nullopt;
}

std::optional<std::string> WebPageFetcher::decodeStrictly(std::string_view data,
                                                          const std::string& encoding) {
    return convert(data, encoding, true);
}

std::optional<std::string> WebPageFetcher::encoding(std::string_view ianaName) {
    // The name comes from the page or its headers, so its length and characters are limited before
    // ICU sees it. A comma is refused, which keeps out the options ICU accepts after a converter
    // name.
    if (ianaName.empty() || ianaName.size() > 64) return std::nullopt;
    for (char c : ianaName)
        if (!isCharsetNameChar(c) && c != '.' && c != ':') return std::nullopt;
    std::string name = asciiLowercased(ianaName);
    // Pages labelled with the old subset are written in the superset in practice.
    if (name == "gb2312" || name == "x-gbk" || name == "csgb2312" || name == "gb_2312-80")
        name = "gbk";
    if (name == "x-sjis") name = "shift_jis";
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getAlias(name.c_str(), 0, &status);
    if (U_FAILURE(status) || !canonical) return std::nullopt;
    // A known alias is not enough: the converter is opened once, and closed again at once, to
    // prove that it can be used.
    if (!openConverter(name)) return std::nullopt;
    return name;
}

std::string WebPageFetcher::decode(std::string_view data,
                                   const std::optional<std::string>& textEncodingName) {
    if (auto marked = decodeByteOrderMarked(data)) return std::move(*marked);
    // A declared charset counts only if the whole body is valid in it; an unknown name or a single
    // bad sequence moves on to the next step.
    if (textEncodingName)
        if (auto declared = encoding(*textEncodingName))
            if (auto text = decodeStrictly(data, *declared)) return std::move(*text);
    // Tested before the sniffed name, so a body that is valid UTF-8 is read as such even when its
    // meta tag says gbk.
    if (unicode::isValidUTF8(data)) return std::string(data);
    if (auto named = sniffedCharset(data))
        if (auto sniffed = encoding(*named))
            if (auto text = decodeStrictly(data, *sniffed)) return std::move(*text);
    return unicode::lossyUTF8(data);
}

} // namespace quillora
