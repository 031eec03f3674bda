#pragma once

#include "core/Errors/DomainError.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A line of a line protocol grew beyond the splitter's limit: the peer sends a line without
// end, so reading on would only pile up memory.
class LineTooLongError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.LineTooLong";

    explicit LineTooLongError(std::size_t limitBytes);
};

// Cuts a byte stream into lines as the bytes arrive, for readers of line protocols such as
// server-sent events. A line ends at "\n", "\r\n" or a lone "\r"; the end marker is not part
// of the line. Chunks may split anywhere, including inside "\r\n" or a UTF-8 sequence: bytes
// are only ever cut at a line end, so a multi-byte character is never broken. A line longer
// than the limit throws LineTooLongError as soon as its bytes pass the limit, so the splitter
// never holds more than that much of an unfinished line.
class LineSplitter {
public:
    static constexpr std::size_t defaultMaxLineBytes = 1024 * 1024;

    explicit LineSplitter(std::size_t maxLineBytes = defaultMaxLineBytes)
        : maxLineBytes_(maxLineBytes) {}

    // Every line completed by `bytes`, in order (empty lines included). Throws
    // LineTooLongError; the splitter is then empty.
    std::vector<std::string> feed(std::string_view bytes);

    // The unterminated rest when the stream ends, if it is not empty. Resets the splitter.
    std::optional<std::string> finish();

private:
    // Appends to the unfinished line, or throws when that would pass the limit.
    void append(std::string_view bytes);

    std::size_t maxLineBytes_;
    std::string partial_;
    // The previous chunk ended with "\r": a "\n" at the start of the next one belongs to it.
    bool afterCarriageReturn_ = false;
};

} // namespace quillora
