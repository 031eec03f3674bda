/*
 * Cuts subtitle text into blocks at blank lines, and a block that holds timing lines into one cue
 * per timing line, then writes the blocks back with translations put in. Parsing numbers the cues
 * that have text; the segments carry those numbers as ids, and rendering looks translations up by
 * the same ids. Blocks without a timing line pass through as raw text.
 */
#include "core/Reader/SubtitleDocument.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <unicode/uchar.h>

namespace quillora {
namespace {

// Keeps empty parts, so there is one part more than separators found: "a\n\nb" cut at "\n" gives
// "a", "" and "b". The separator must not be empty, or `start` would stop advancing and the loop
// would not end.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string normalisedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // The LF of a CR LF pair is skipped; otherwise each such line end would turn into a blank
        // line and tear the cues apart.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMarks(std::string_view text) {
    while (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    while (text.ends_with(byteOrderMark))
        text.remove_suffix(byteOrderMark.size());
    return text;
}

// Digits of other scripts count too, since the test is Unicode's numeric type. "12" passes; "12a"
// and a blank line do not.
bool isNumericIndexLine(const std::string& line) {
    const std::string trimmed = TextSegmentation::trimmedLineWhitespace(line);
    if (trimmed.empty()) return false;
    for (char32_t c : unicode::codepoints(trimmed))
        if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            return false;
    return true;
}

// Non-empty lines, each trimmed of spaces and tabs.
std::vector<std::string> nonEmptyTrimmedLines(const std::vector<std::string>& lines,
                                              std::size_t begin, std::size_t end) {
    std::vector<std::string> out;
    for (std::size_t i = begin; i < end; ++i) {
        std::string trimmed = TextSegmentation::trimmedLineWhitespace(lines[i]);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
    }
    return out;
}

} // namespace

std::optional<SubtitleDocument> SubtitleDocument::parse(std::string_view input,
                                                        std::string_view fileExtension) {
    const std::string normalised = normalisedLineEnds(input);
    // The marks must go before the format test, because a leading one would hide "WEBVTT".
    const std::string_view text = withoutByteOrderMarks(normalised);
    const Format format =
        (unicode::lowercased(fileExtension) == "vtt" || text.starts_with("WEBVTT")) ? Format::vtt
                                                                                    : Format::srt;

    std::vector<std::string> lines = splitAt(text, "\n");
    // A line of only spaces or tabs is emptied so that it separates blocks like a truly empty one;
    // the split below looks for two adjacent line feeds.
    for (std::string& line : lines)
        if (TextSegmentation::trimmedLineWhitespace(line).empty()) line.clear();

    std::vector<Block> blocks;
    std::int64_t nextSegment = 0;
    for (const std::string& rawChunk : splitAt(joined(lines, "\n"), "\n\n")) {
        // Longer runs of blank lines leave empty chunks or chunks that begin with a line feed;
        // trimming evens both out.
        const std::string chunk = unicode::trimmed(rawChunk);
        if (chunk.empty()) continue;
        const std::vector<std::string> chunkLines = splitAt(chunk, "\n");
        // Cues that lack a blank line between them share a chunk, so there can be several timing
        // lines.
        std::vector<std::size_t> timings;
        for (std::size_t i = 0; i < chunkLines.size(); ++i)
            if (chunkLines[i].find("-->") != std::string::npos) timings.push_back(i);
        if (timings.empty()) {
            blocks.emplace_back(Raw{chunk});
            continue;
        }
        std::size_t start = 0;
        for (std::size_t k = 0; k < timings.size(); ++k) {
            const std::size_t t = timings[k];
            std::size_t end = chunkLines.size();
            if (k + 1 < timings.size()) {
                const std::size_t u = timings[k + 1];
                end = (u - 1 > t && isNumericIndexLine(chunkLines[u - 1])) ? u - 1 : u;
            }
            Cue cue;
            cue.prefixLines.assign(chunkLines.begin() + static_cast<std::ptrdiff_t>(start),
                                   chunkLines.begin() + static_cast<std::ptrdiff_t>(t));
            cue.timing = chunkLines[t];
            cue.textLines = nonEmptyTrimmedLines(chunkLines, t + 1, end);
            // Only cues with text use up a number, so ids run from 0 without gaps.
            if (!cue.textLines.empty()) cue.segmentID = nextSegment++;
            blocks.emplace_back(std::move(cue));
            start = end;
        }
    }
    if (nextSegment == 0) return std::nullopt;
    return SubtitleDocument(format, std::move(blocks));
}

std::vector<ReaderSegment> SubtitleDocument::segments() const {
    std::vector<ReaderSegment> out;
    for (const Block& block : blocks_) {
        const Cue* cue = std::get_if<Cue>(&block);
        if (!cue || !cue->segmentID) continue;
        // The cue's lines become one text, so a translation need not have as many lines as the
        // source.
        out.push_back({*cue->segmentID, ReaderSegment::Kind::paragraph(),
                       TextSegmentation::joinHardWrapped(cue->textLines)});
    }
    return out;
}

std::string SubtitleDocument::render(const std::map<std::int64_t, std::string>& translations,
                                     Style style) const {
    std::vector<std::string> outputBlocks;
    for (const Block& block : blocks_) {
        if (const Raw* raw = std::get_if<Raw>(&block)) {
            outputBlocks.push_back(raw->text);
            continue;
        }
        const Cue& cue = std::get<Cue>(block);
        std::vector<std::string> lines = cue.prefixLines;
        lines.push_back(cue.timing);
        std::vector<std::string> translated;
        if (cue.segmentID) {
            if (auto it = translations.find(*cue.segmentID); it != translations.end()) {
                const auto parts = splitAt(it->second, "\n");
                // Blank lines in a translation are dropped, as one inside a cue would end its
                // block when the file is read again.
                translated = nonEmptyTrimmedLines(parts, 0, parts.size());
            }
        }
        if (style == Style::bilingual) {
            lines.insert(lines.end(), cue.textLines.begin(), cue.textLines.end());
            lines.insert(lines.end(), translated.begin(), translated.end());
        } else {
            // A missing or blank translation falls back to the source lines, so the cue is not
            // left without text.
            const auto& shown = translated.empty() ? cue.textLines : translated;
            lines.insert(lines.end(), shown.begin(), shown.end());
        }
        outputBlocks.push_back(joined(lines, "\n"));
    }
    return joined(outputBlocks, "\n\n") + "\n";
}

std::string_view SubtitleDocument::fileExtension() const {
    return toRaw(format_);
}

// Exact match only: "VTT" gives nothing here, although parsing takes the extension in any case.
std::optional<SubtitleDocument::Format> SubtitleDocument::formatFromRaw(std::string_view raw) {
    if (raw == "srt") return Format::srt;
    if (raw == "vtt") return Format::vtt;
    return std::nullopt;
}

std::string_view SubtitleDocument::toRaw(Format format) {
    return format == Format::vtt ? "vtt" : "srt";
}

} // namespace quillora
