#include "core/LLM/ThinkTagFilter.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillora {
namespace {

// Byte offsets of the character boundaries of `text`, from 0 to its size.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    for (const auto& character : unicode::graphemes(text))
        bounds.push_back(bounds.back() + character.size());
    return bounds;
}

bool isBoundary(const std::vector<std::size_t>& bounds, std::size_t offset) {
    return std::binary_search(bounds.begin(), bounds.end(), offset);
}

// The byte offset of the first occurrence of `tag` that begins and ends on character
// boundaries: a ">" that a combining mark joins is not the end of a tag.
std::optional<std::size_t> findTag(std::string_view text, std::string_view tag) {
    std::size_t at = text.find(tag);
    if (at == std::string_view::npos) return std::nullopt;
    auto bounds = characterBoundaries(text);
    for (; at != std::string_view::npos; at = text.find(tag, at + 1)) {
        if (isBoundary(bounds, at) && isBoundary(bounds, at + tag.size())) return at;
    }
    return std::nullopt;
}

// Bytes of the leading characters that are white space or line breaks.
std::size_t leadingWhitespaceLength(std::string_view text) {
    std::size_t length = 0;
    for (const auto& character : unicode::graphemes(text)) {
        auto scalars = unicode::codepoints(character);
        if (scalars.empty() || !unicode::isWhitespaceOrNewline(scalars.front())) break;
        length += character.size();
    }
    return length;
}

} // namespace

std::string ThinkTagFilter::possibleTagSuffix(std::string_view text, std::string_view tag) {
    auto textBounds = characterBoundaries(text);
    auto tagBounds = characterBoundaries(tag);
    std::size_t textLength = textBounds.size() - 1;
    std::size_t tagLength = tagBounds.size() - 1;
    if (tagLength == 0) return {};
    for (std::size_t n = std::min(tagLength - 1, textLength); n >= 1; --n) {
        std::string_view ending = text.substr(textBounds[textLength - n]);
        if (ending == tag.substr(0, tagBounds[n])) return std::string(ending);
    }
    return {};
}

std::string ThinkTagFilter::feed(std::string_view chunk) {
    buffer_.append(chunk);
    std::string visible;
    for (;;) {
        if (inThink_) {
            auto close = findTag(buffer_, closeTag);
            if (!close) {
                // The reasoning is discarded as it comes; only a partial closing tag waits.
                buffer_ = possibleTagSuffix(buffer_, closeTag);
                return visible;
            }
            buffer_.erase(0, *close + closeTag.size());
            inThink_ = false;
            trimLeadingWhitespace_ = true;
        }
        if (trimLeadingWhitespace_) {
            buffer_.erase(0, leadingWhitespaceLength(buffer_));
            if (buffer_.empty()) return visible;
            trimLeadingWhitespace_ = false;
        }
        auto open = findTag(buffer_, openTag);
        if (!open) {
            std::string keep = possibleTagSuffix(buffer_, openTag);
            visible.append(buffer_, 0, buffer_.size() - keep.size());
            buffer_ = std::move(keep);
            return visible;
        }
        visible.append(buffer_, 0, *open);
        buffer_.erase(0, *open + openTag.size());
        inThink_ = true;
    }
}

std::string ThinkTagFilter::flush() {
    std::string rest = inThink_ ? std::string() : std::move(buffer_);
    buffer_.clear();
    inThink_ = false;
    trimLeadingWhitespace_ = false;
    return rest;
}

} // namespace quillora
