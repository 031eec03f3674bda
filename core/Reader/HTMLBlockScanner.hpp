#pragma once

#include "core/Reader/ReaderSegment.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillora {

// The text blocks of an HTML or XHTML page, read in one forward pass over the characters
// without building a tree (and without regular expressions, so that no page can make it
// backtrack). It keeps a stack of open elements, drops page chrome (navigation, headers,
// footers, forms, media) and the content of scripts and styles, collects text only inside
// headings, paragraphs, list items, block quotes and preformatted text, decodes character
// references, and notes for each block how much of it was link text and whether it lay inside
// the page's main content. Malformed markup is absorbed, never an error. Safe from any thread.
class HTMLBlockScanner {
public:
    struct Block {
        ReaderSegment::Kind kind;
        // Never empty; white space collapsed except in code.
        std::string text;
        // Characters of `text` that stood inside links.
        std::size_t linkTextLength = 0;
        // Whether the block began inside an article, main or role="main" element.
        bool insideSemantic = false;

        bool operator==(const Block&) const = default;
    };

    struct Result {
        std::vector<Block> blocks;
        // The first title element with text, white space collapsed.
        std::optional<std::string> title;
    };

    static Result scan(std::string_view html);

    // Runs of Unicode white space and line breaks become one space; none at either end.
    static std::string collapseWhitespace(std::string_view text);
    // Replaces the named references of a small table and numeric references (decimal or
    // hexadecimal) of valid scalars; anything else stays as written. "&nbsp;" is a plain space.
    static std::string decodeEntities(std::string_view text);

private:
    struct StackEntry {
        std::string name;
        bool isSkip = false;
        bool isSemantic = false;
        bool isBlock = false;
        bool isLink = false;
        bool isTitle = false;
        bool isPre = false;
    };

    HTMLBlockScanner() = default;
    void run(std::string_view html);
    std::size_t consumeTag(std::string_view html, std::size_t at);
    void open(const std::string& name, std::string_view attributes);
    void close(const std::string& name);
    bool isOpen(const std::string& name) const;
    void appendText(std::string_view raw);
    void appendLineBreak();
    void emitBlock();

    std::vector<StackEntry> stack_;
    // Open elements per name, kept with the stack.
    std::unordered_map<std::string, int> openCounts_;
    std::vector<Block> blocks_;
    std::string titleBuffer_;
    bool titleDone_ = false;
    int skipDepth_ = 0;
    int semanticDepth_ = 0;
    int blockDepth_ = 0;
    int linkDepth_ = 0;
    int titleDepth_ = 0;
    int preDepth_ = 0;
    ReaderSegment::Kind blockKind_ = ReaderSegment::Kind::paragraph();
    std::string blockBuffer_;
    std::size_t blockLinkLength_ = 0;
    bool blockSemantic_ = false;
};

// Picks a web page's article out of its blocks: the main content when it holds at least 200
// characters of prose, else every block; link lists and short fragments dropped; long blocks
// cut into segments. Nothing when fewer than 120 characters remain.
namespace WebArticleExtractor {

// `baseURL` is accepted for the callers' sake; links are not resolved.
std::optional<ExtractedArticle> extract(std::string_view html,
                                        const std::optional<std::string>& baseURL = std::nullopt);

} // namespace WebArticleExtractor
} // namespace quillora
