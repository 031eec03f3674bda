#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Removes the reasoning spans some local models write before their answer ("<think>" …
// "</think>") from a stream of text chunks as they arrive, also when a tag is split across
// chunks, and drops the whitespace that follows each closing tag. Tags match exactly and
// case-sensitively; lengths and positions count user-perceived characters. A value type: the
// generator makes one per generation.
class ThinkTagFilter {
public:
    static constexpr std::string_view openTag = "<think>";
    static constexpr std::string_view closeTag = "</think>";

    // Appends a chunk and returns the text that has become visible; may be empty. Only a
    // possible partial tag is held back: at most 6 characters outside a span, 7 inside one.
    // Reasoning text is discarded as it arrives, never accumulated.
    std::string feed(std::string_view chunk);
    // The remaining visible text (a held-back partial tag comes out as ordinary text; an
    // unclosed span is dropped). Returns the filter to its initial state.
    std::string flush();

    // The longest ending of `text` that could be the beginning of `tag`; never the whole tag.
    static std::string possibleTagSuffix(std::string_view text, std::string_view tag);

    // What the filter holds back right now, and whether it is inside a span (for tests and
    // diagnostics).
    const std::string& heldBack() const { return buffer_; }
    bool isInsideSpan() const { return inThink_; }

private:
    std::string buffer_;
    bool inThink_ = false;
    // A closing tag was just seen: whitespace at the start of what follows is dropped, across
    // chunks that are entirely whitespace.
    bool trimLeadingWhitespace_ = false;
};

} // namespace quillora
