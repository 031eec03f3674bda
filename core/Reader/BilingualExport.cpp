/*
 * Turns reader segments and their translations into one export string, as Markdown or as plain
 * text. Both render functions gather finished blocks in reading order and leave the blank lines
 * between them and the closing line feed to joinedBlocks. Both ask effectiveTranslation whether an
 * item counts as translated, and both keep code in its source form even when a translation was
 * supplied. Nothing is kept between calls.
 */
#include "core/Reader/BilingualExport.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <algorithm>

namespace quillora {

namespace {

// Any other character resets the run, so only adjacent backticks add up: "a``b`" gives 2.
std::size_t longestBacktickRun(const std::string& text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string joinedBlocks(const std::vector<std::string>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The separator goes before each block but the first, so no blank line trails; without
        // blocks the result is a single line feed.
        if (i > 0) out += "\n\n";
        out += blocks[i];
    }
    return out + "\n";
}

} // namespace

namespace BilingualMarkdown {

std::string effectiveTranslation(const Item& item) {
    return item.translation ? unicode::trimmed(*item.translation) : std::string();
}

std::string quoted(const std::string& text) {
    std::string out = "> ";
    for (char c : text) {
        out += c;
        // The marker follows each line feed, so "a\nb" becomes "> a\n> b", and a blank line inside
        // the text stays part of the same quotation.
        if (c == '\n') out += "> ";
    }
    return out;
}

std::string structured(const ReaderSegment::Kind& kind, const std::string& text) {
    using Type = ReaderSegment::Kind::Type;
    switch (kind.type) {
    case Type::heading:
        // Markdown knows heading levels 1 to 6 only: level 0 is written as "#" and level 9 as
        // "######".
        return std::string(static_cast<std::size_t>(std::clamp(kind.level, 1, 6)), '#') + " " +
               text;
    case Type::paragraph:
        return text;
    case Type::listItem:
        // Text that already carries its list marker keeps it; a second one would nest the item.
        return TextSegmentation::isListItem(unicode::trimmed(text)) ? text : "- " + text;
    case Type::quote:
        return quoted(text);
    case Type::code: {
        // The fence must be longer than any backtick run inside, or the code would close it early:
        // a run of 3 gives 4 backticks, a run of 0 or 1 gives the minimum of 3.
        const std::string fence(std::max<std::size_t>(longestBacktickRun(text) + 1, 3), '`');
        return fence + "\n" + text + "\n" + fence;
    }
    }
    return text;
}

std::string render(const std::optional<std::string>& title,
                   const std::optional<std::string>& sourceURL, const std::vector<Item>& items,
                   Style style, const std::optional<std::string>& footnote) {
    std::vector<std::string> blocks;
    if (title && !title->empty()) blocks.push_back("# " + *title);
    if (sourceURL) blocks.push_back("> 来源：" + *sourceURL);
    for (const Item& item : items) {
        const ReaderSegment& segment = item.segment;
        const std::string translation = effectiveTranslation(item);
        if (style == Style::translationOnly) {
            // The choice falls on the text alone; structured still gets the segment's kind, so a
            // translated heading stays a heading.
            const bool useSource = segment.kind.isCode() || translation.empty();
            blocks.push_back(structured(segment.kind, useSource ? segment.text : translation));
            continue;
        }
        blocks.push_back(structured(segment.kind, segment.text));
        if (!translation.empty() && !segment.kind.isCode()) blocks.push_back(quoted(translation));
    }
    if (footnote && !footnote->empty()) {
        // As a block of its own the rule has a blank line above it; directly under text, Markdown
        // would read "---" as a heading underline.
        blocks.emplace_back("---");
        blocks.push_back("*" + *footnote + "*");
    }
    return joinedBlocks(blocks);
}

} // namespace BilingualMarkdown

namespace BilingualPlainText {

std::string render(const std::optional<std::string>& title,
                   const std::vector<BilingualMarkdown::Item>& items,
                   BilingualMarkdown::Style style) {
    std::vector<std::string> blocks;
    if (title && !title->empty()) blocks.push_back(*title);
    for (const BilingualMarkdown::Item& item : items) {
        const std::string translation = BilingualMarkdown::effectiveTranslation(item);
        const bool translated = !translation.empty() && !item.segment.kind.isCode();
        // A translation shares its source's block, one line feed below it, so the blank lines mark
        // where one item ends and the next begins.
        if (style == BilingualMarkdown::Style::translationOnly)
            blocks.push_back(translated ? translation : item.segment.text);
        else
            blocks.push_back(translated ? item.segment.text + "\n" + translation
                                        : item.segment.text);
    }
    return joinedBlocks(blocks);
}

} // namespace BilingualPlainText

} // namespace quillora
