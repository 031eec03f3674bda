#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The block type a reader segment came from. Two kinds are equal when they are the same type
// and, for headings, the same level.
struct ReaderSegmentKind {
    enum class Type { heading, paragraph, listItem, quote, code };

    Type type = Type::paragraph;
    // 1 (top) to 6 for headings; 0 for every other type.
    int level = 0;

    static ReaderSegmentKind heading(int level) { return {Type::heading, level}; }
    static ReaderSegmentKind paragraph() { return {Type::paragraph, 0}; }
    static ReaderSegmentKind listItem() { return {Type::listItem, 0}; }
    static ReaderSegmentKind quote() { return {Type::quote, 0}; }
    static ReaderSegmentKind code() { return {Type::code, 0}; }

    bool isHeading() const { return type == Type::heading; }
    bool isCode() const { return type == Type::code; }

    bool operator==(const ReaderSegmentKind& other) const {
        return type == other.type && (type != Type::heading || level == other.level);
    }
};

// One unit of a document that is translated and shown as one row. Producers number the
// segments of a document 0, 1, 2, ... in reading order, so the id is also the position.
struct ReaderSegment {
    using Kind = ReaderSegmentKind;

    std::int64_t id = 0;
    Kind kind;
    // The source text exactly as the producer cut it (not necessarily trimmed).
    std::string text;

    // Code is shown and exported unchanged and never sent to an engine.
    bool needsTranslation() const { return !kind.isCode(); }

    bool operator==(const ReaderSegment&) const = default;
};

// A web page's article as extraction found it.
struct ExtractedArticle {
    std::optional<std::string> title;
    std::vector<ReaderSegment> segments;

    bool operator==(const ExtractedArticle&) const = default;
};

} // namespace quillora
