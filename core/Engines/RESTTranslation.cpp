/*
 * Holds the steps that REST translation engines share: splitting two-part credentials, reading
 * optional members and error codes, joining segments, and the exchange itself. complete sends the
 * request, checks the status, parses the body, lets the engine's readReply extract the text and
 * refuses an empty one. An exception from readReply passes through to the caller, which is how an
 * engine reports an error found in the reply.
 */
#include "core/Engines/RESTTranslation.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"

#include <charconv>

namespace quillora {

// Leading bars are skipped and only the next one splits: "||id|sec|ret" has start 2 and bar 4,
// giving "id" and "sec|ret". "id|" gives one piece and "||" none.
std::vector<std::string> RESTTranslation::splitTwoFields(const std::string& credential) {
    std::size_t start = 0;
    while (start < credential.size() && credential[start] == '|')
        ++start;
    if (start == credential.size()) return {};
    std::size_t bar = credential.find('|', start);
    std::vector<std::string> pieces{
        credential.substr(start, bar == std::string::npos ? std::string::npos : bar - start)};
    if (bar != std::string::npos && bar + 1 < credential.size())
        pieces.push_back(credential.substr(bar + 1));
    return pieces;
}

RESTTranslation::Pair RESTTranslation::requireTwoFields(const CredentialProvider& provider) {
    auto pieces = splitTwoFields(CloudCredential::require(provider));
    // Fewer than two pieces means half of the credential is absent, which is treated like having
    // none.
    if (pieces.size() != 2) throw CloudEngineError::missingKey();
    return {std::move(pieces[0]), std::move(pieces[1])};
}

std::int64_t RESTTranslation::serviceCode(std::string_view text) {
    // from_chars takes a "-" but not a "+", and a "-" only in front of digits.
    bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    std::string_view digits =
        (!plus && !text.empty() && text.front() == '-') ? text.substr(1) : text;
    // This refuses a second sign or a lone one: "+7" gives 7 and "-7" gives -7, but "+-7", "-" and
    // the empty text give -1.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return -1;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12a" gives -1, as does a number too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

std::string RESTTranslation::joinSegments(const std::vector<std::string>& segments) {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The line break goes between segments only, and an empty segment keeps its line: "a", "",
        // "b" gives "a\n\nb".
        if (i > 0) joined += '\n';
        joined += segments[i];
    }
    return joined;
}

const nlohmann::json* RESTTranslation::optionalMember(const nlohmann::json& reply,
                                                      const char* name) {
    // get_ref throws the decoder's type_error for anything but an object.
    const auto& object = reply.get_ref<const nlohmann::json::object_t&>();
    auto found = object.find(name);
    // An explicit null counts as absent. The returned pointer refers into reply and is valid only
    // while reply lives.
    if (found == object.end() || found->second.is_null()) return nullptr;
    return &found->second;
}

TranslationResult
RESTTranslation::complete(NetworkService& session, const HTTPRequest& request, std::stop_token stop,
                          const std::function<std::string(const nlohmann::json& reply)>& readReply,
                          const std::string& engineID, const std::string& displayName) {
    HTTPResponse response = session.data(request, stop);
    // The status is checked before parsing, so a failed request with a body that is not JSON is
    // reported by its status, not as a decoding error.
    ensureOK(response);
    // The parsed reply is a temporary that ends with this statement; readReply returns its text as
    // a string of its own, so nothing refers to it afterwards.
    std::string text = readReply(boundedjson::parse(response.body));
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return {std::move(text), engineID, ProcessingPath::cloud(displayName), 0};
}

} // namespace quillora
