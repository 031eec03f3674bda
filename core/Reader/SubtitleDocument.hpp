#pragma once

#include "core/Reader/ReaderSegment.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillora {

// An SRT or WebVTT file as blocks that keep, verbatim, everything that is not translated (cue
// numbers and identifiers, timing lines with their settings, the WebVTT header, notes and
// styles), with the cue texts offered as reader segments; written back with translations
// below the source (bilingual) or in its place. Pure value; safe from any thread.
class SubtitleDocument {
public:
    enum class Format { srt, vtt };
    enum class Style { translationOnly, bilingual };

    struct Cue {
        // The lines before the timing line (an SRT number, a WebVTT identifier), unchanged.
        std::vector<std::string> prefixLines;
        // Unchanged, WebVTT cue settings included.
        std::string timing;
        // Each trimmed of spaces and tabs; empty lines left out.
        std::vector<std::string> textLines;
        // The reader segment made from this cue; absent for a cue without text.
        std::optional<std::int64_t> segmentID;

        bool operator==(const Cue&) const = default;
    };

    // A block without a timing line, trimmed.
    struct Raw {
        std::string text;
        bool operator==(const Raw&) const = default;
    };

    using Block = std::variant<Raw, Cue>;

    // Nothing when the text holds no cue with text. The format is WebVTT for the extension
    // "vtt" (any case) or a text beginning "WEBVTT", else SRT.
    static std::optional<SubtitleDocument> parse(std::string_view text,
                                                 std::string_view fileExtension);

    Format format() const { return format_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // One paragraph per cue with text, in order; ids are the cues' segment ids.
    std::vector<ReaderSegment> segments() const;
    // The whole file with `translations` (segment id to text): LF line ends, one blank line
    // between blocks, a final LF. A cue without a translation keeps its source text.
    std::string render(const std::map<std::int64_t, std::string>& translations, Style style) const;
    // "srt" or "vtt".
    std::string_view fileExtension() const;

    static std::optional<Format> formatFromRaw(std::string_view raw);
    static std::string_view toRaw(Format format);

    bool operator==(const SubtitleDocument&) const = default;

private:
    SubtitleDocument(Format format, std::vector<Block> blocks)
        : format_(format), blocks_(std::move(blocks)) {}

    Format format_;
    std::vector<Block> blocks_;
};

} // namespace quillora
