#pragma once

#include <cstddef>
#include <string_view>

namespace quillora::unicode {

// The grapheme boundaries of a text, one at a time, as byte offsets: next() gives the end of the
// next user-perceived character, or npos after the last. Holds nothing per character, so a walk
// over a text of any size costs constant memory (graphemes() costs tens of bytes per
// character). Reads the UTF-8 in place; the text must outlive the walker. Invalid bytes are
// characters of their own, as everywhere in UnicodeText.
class GraphemeWalker {
public:
    explicit GraphemeWalker(std::string_view text);
    ~GraphemeWalker();
    GraphemeWalker(const GraphemeWalker&) = delete;
    GraphemeWalker& operator=(const GraphemeWalker&) = delete;
    std::size_t next();
    static constexpr std::size_t npos = std::string_view::npos;

private:
    struct State;
    State* state_;
};

} // namespace quillora::unicode
