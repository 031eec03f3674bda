#pragma once

#include "core/Base/Stream.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// What the chat-model engines share: their system text, the reading of server-sent-event
// lines, and the course of a streamed reply.

// The system text sent when a request has no override: the translation instructions for
// `targetLanguage` with the current persona, and the glossary when there is one.
std::string cloudSystemPrompt(const std::string& targetLanguage);

// The payload of one server-sent-event line: the text after "data:", trimmed of tabs and
// spaces; absent for other fields, comments, empty payloads and "[DONE]".
std::optional<std::string> ssePayload(std::string_view line);

// How one engine reads the JSON payloads of its stream.
struct ChatStreamReader {
    // The text of a chunk; absent or empty yields nothing.
    std::function<std::optional<std::string>(const nlohmann::json& payload)> text;
    // When the payload is the service's error object: the service's code as a number (-1
    // when it gives none). Absent for ordinary chunks.
    std::function<std::optional<long>(const nlohmann::json& payload)> error;
};

// Starts a streamed chat reply on its own thread and returns the stream at once:
// build the request (its failure ends the stream), open it, check the status (above 399
// ends the stream with http(status) unread), then read lines and yield each chunk's text as
// it arrives. An error object inside the stream ends it with http(code); a reply that ends
// without any text ends with emptyResponse, so that silence never passes for a translation.
// Dropping the stream cancels the transfer.
Stream<std::string> runChatStream(NetworkService& session,
                                  std::function<HTTPRequest()> buildRequest,
                                  ChatStreamReader reader);

// The service's error code read from a JSON value: an integer, or a text holding a signed
// decimal integer; -1 otherwise.
long serviceErrorCode(const nlohmann::json& code);

// The status check of every cloud client on a response.
void ensureOK(const HTTPResponse& response);

} // namespace quillora
