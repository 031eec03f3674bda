/*
 * Turns a streamed chat reply into text chunks and holds the helpers engines share for it. Network
 * bytes are cut into lines, each line is reduced to its event payload and parsed as JSON, and the
 * engine's reader looks in it first for an error, then for text to push to the consumer. The
 * system prompt and the error code conversion serve the engines' own request building and readers.
 */
#include "core/Engines/ChatStreaming.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/LineSplitter.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/LLM/TranslationPrompt.hpp"

#include <charconv>

namespace quillora {

std::string cloudSystemPrompt(const std::string& targetLanguage) {
    // Persona and glossary come from the same snapshot, so one prompt does not combine two states
    // of the context.
    auto snapshot = PromptContext::shared().snapshot();
    std::string text = TranslationPrompt::system(targetLanguage, snapshot.persona);
    const std::string lines = TranslationPrompt::glossaryLines(snapshot.glossary);
    if (lines.empty()) return text;
    text += "\n[术语表]\n";
    text += lines;
    return text;
}

std::optional<std::string> ssePayload(std::string_view line) {
    if (!line.starts_with("data:")) return std::nullopt;
    line.remove_prefix(5);
    // Tabs and space separators only; a line never holds a line break here.
    auto isSpace = [](char32_t c) {
        return c == U'\t' || (unicode::isWhitespaceOrNewline(c) && !unicode::isNewline(c));
    };
    std::u32string cps = unicode::codepoints(line);
    std::size_t b = 0, e = cps.size();
    while (b < e && isSpace(cps[b]))
        ++b;
    while (e > b && isSpace(cps[e - 1]))
        --e;
    std::string payload = unicode::fromCodepoints(std::u32string_view(cps).substr(b, e - b));
    // The end marker is dropped like an empty payload and does not itself stop the reading; the
    // stream ends when the transfer does.
    if (payload.empty() || payload == "[DONE]") return std::nullopt;
    return payload;
}

long serviceErrorCode(const nlohmann::json& code) {
    if (code.is_number_integer()) return code.get<long>();
    if (code.is_string()) {
        const std::string& s = code.get_ref<const std::string&>();
        long value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // The whole text has to be consumed: "429" gives 429, while "429x" stops at the x and
        // falls through to -1.
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
    }
    return -1;
}

void ensureOK(const HTTPResponse& response) {
    ensureOK(response.status);
}

Stream<std::string> runChatStream(NetworkService& session,
                                  std::function<HTTPRequest()> buildRequest,
                                  ChatStreamReader reader) {
    // The work can outlast this call, so the lambda owns the builder and the reader; session is
    // held by reference and has to outlive the stream.
    return launchStream<std::string>(
        [&session, buildRequest = std::move(buildRequest),
         reader = std::move(reader)](StreamProducer<std::string>& out) {
            HTTPRequest request = buildRequest();
            LineSplitter lines;
            bool sawText = false;
            auto handleLine = [&](const std::string& line) {
                auto payload = ssePayload(line);
                if (!payload) return true;
                auto json = boundedjson::parse(*payload, false);
                if (json.is_discarded()) return true; // a line that is not JSON is skipped
                if (reader.error) {
                    if (auto code = reader.error(json)) throw CloudEngineError::http(*code);
                }
                auto text = reader.text(json);
                if (!text || text->empty()) return true;
                // Blank chunks are still pushed, since they can be spacing inside the reply, but a
                // reply made only of them counts as empty.
                if (!unicode::isBlank(*text)) sawText = true;
                return out.push(std::move(*text));
            };
            bool consumerLeft = false;
            session.stream(
                request, [](const HTTPResponse& head) { ensureOK(head); },
                [&](std::string_view bytes) {
                    for (const auto& line : lines.feed(bytes))
                        if (!handleLine(line)) {
                            consumerLeft = true;
                            return false;
                        }
                    return true;
                },
                out.stopToken());
            // Checked before the empty test, so a consumer that leaves after blank chunks does not
            // cause emptyResponse.
            if (consumerLeft) return;
            // Handles a final line that arrived without a line break; the result is ignored
            // because no reading is left to stop.
            if (auto last = lines.finish()) handleLine(*last);
            if (!sawText) throw CloudEngineError::emptyResponse();
        });
}

} // namespace quillora
