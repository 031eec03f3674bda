#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Cuts a byte stream into lines as the bytes arrive, for readers of line protocols such as
// server-sent events. A line ends at "\n", "\r\n" or a lone "\r"; the end marker is not part
// of the line. Chunks may split anywhere, including inside "\r\n" or a UTF-8 sequence: bytes
// are only ever cut at a line end, so a multi-byte character is never broken.
class LineSplitter {
public:
    // Every line completed by `bytes`, in order (empty lines included).
    std::vector<std::string> feed(std::string_view bytes);

    // The unterminated rest when the stream ends, if it is not empty. Resets the splitter.
    std::optional<std::string> finish();

private:
    std::string partial_;
    // The previous chunk ended with "\r": a "\n" at the start of the next one belongs to it.
    bool afterCarriageReturn_ = false;
};

} // namespace quillora
