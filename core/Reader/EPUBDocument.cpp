/*
 * Follows a chain of references from one file to the next: the container names the package
 * document, its manifest maps ids to files, and its spine puts those ids in order. A break in the
 * container or package ends the parse with no result, while a bad manifest item, spine entry or
 * chapter is skipped. References taken from the book go through resolve before they reach the read
 * function. Chapter text then reaches the result through one lambda, which numbers it and holds
 * the size cap.
 */
#include "core/Reader/EPUBDocument.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/HTMLBlockScanner.hpp"
#include "core/Reader/TextSegmentation.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <pugixml.hpp>

#include <map>
#include <utility>

namespace quillora::EPUBDocument {
namespace {

// Counted in graphemes over the whole book with code left out, so a book of page images or of bare
// code listings gives no result.
constexpr std::size_t minimumProse = 40;

// pugixml never reads a DTD or an external entity, so a book cannot make it fetch anything.
std::optional<pugi::xml_document> parseXML(const std::string& bytes) {
    pugi::xml_document document;
    const auto result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    // pugixml may leave a partial tree after a syntax error; it is dropped here, so callers only
    // see complete documents.
    if (!result) return std::nullopt;
    return document;
}

// The nodes returned point into the document that owns `root`, which must outlive them. Queries
// match on local-name(), so an element is found with or without a namespace prefix: "dc:title" and
// "title" both match 'title'. A failing query counts as no match.
pugi::xpath_node_set select(const pugi::xml_node& root, const char* query) {
    try {
        return root.select_nodes(query);
    } catch (const pugi::xpath_exception&) {
        return {};
    }
}

// An attribute gives its value. For an element, XPath string() joins the text of its descendants,
// so a title with inner markup, such as "A <i>B</i>", reads as "A B".
std::string stringValue(const pugi::xpath_node& node) {
    if (node.attribute()) return node.attribute().value();
    try {
        return pugi::xpath_query("string(.)").evaluate_string(node);
    } catch (const pugi::xpath_exception&) {
        return {};
    }
}

bool endsWithIgnoringCase(const std::string& text, std::string_view suffix) {
    return unicode::lowercased(text).ends_with(suffix);
}

} // namespace

// Decoding comes before the split, so an encoded ".." is counted as a climb too; a reference that
// does not decode is taken as written. Example: "../Text/a%20b.xhtml" against "OEBPS/pkg" keeps
// OEBPS and pkg, drops pkg at "..", and gives "OEBPS/Text/a b.xhtml".
std::optional<std::string> resolve(std::string_view href, std::string_view baseFolder) {
    std::string reference = percentDecode(href).value_or(std::string(href));
    std::string path = baseFolder.empty() ? reference : std::string(baseFolder) + "/" + reference;
    std::vector<std::string> kept;
    std::size_t start = 0;
    // Equality is allowed because a path ending in "/" leaves one last empty piece starting at the
    // end; the search then finds no slash and the loop breaks.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string piece =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") {
            // Checked piece by piece, so "a/../../b" is refused at its second ".." although a name
            // follows.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (kept.empty()) return std::nullopt;
    std::string out;
    for (const auto& piece : kept)
        out += (out.empty() ? "" : "/") + piece;
    return out;
}

std::optional<Parsed> parse(const ReadFile& readFile, std::size_t maxTextBytes) {
    const auto containerBytes = readFile("META-INF/container.xml");
    if (!containerBytes) return std::nullopt;
    const auto container = parseXML(*containerBytes);
    if (!container) return std::nullopt;
    const auto rootfiles = select(*container, "//*[local-name()='rootfile']/@full-path");
    if (rootfiles.empty()) return std::nullopt;
    // Normalised as chapter paths are: "./OEBPS/content.opf" is "OEBPS/content.opf".
    const auto resolvedPackage = resolve(stringValue(rootfiles.first()), "");
    if (!resolvedPackage) return std::nullopt;
    const std::string& packagePath = *resolvedPackage;

    const auto packageBytes = readFile(packagePath);
    if (!packageBytes) return std::nullopt;
    const auto package = parseXML(*packageBytes);
    if (!package) return std::nullopt;
    // Manifest hrefs are relative to the package document's folder: "OEBPS/content.opf" gives
    // "OEBPS", and a package at the root gives "".
    const auto lastSlash = packagePath.rfind('/');
    const std::string folder =
        lastSlash == std::string::npos ? std::string() : packagePath.substr(0, lastSlash);

    std::optional<std::string> title;
    const auto titles = select(*package, "//*[local-name()='metadata']/*[local-name()='title']");
    if (!titles.empty()) {
        std::string candidate = unicode::trimmed(stringValue(titles.first()));
        if (!candidate.empty()) title = std::move(candidate);
    }

    // Id to href and media type. A later item with the same id replaces the earlier one, and an
    // absent media-type is stored as "".
    std::map<std::string, std::pair<std::string, std::string>> manifest;
    for (const auto& item :
         select(*package, "//*[local-name()='manifest']/*[local-name()='item']")) {
        const pugi::xml_node node = item.node();
        if (!node || !node.attribute("id") || !node.attribute("href")) continue;
        manifest[node.attribute("id").value()] = {node.attribute("href").value(),
                                                  node.attribute("media-type").value()};
    }

    std::vector<std::string> chapters;
    for (const auto& itemref :
         select(*package, "//*[local-name()='spine']/*[local-name()='itemref']")) {
        const pugi::xml_node node = itemref.node();
        if (!node || !node.attribute("idref")) continue;
        const auto it = manifest.find(node.attribute("idref").value());
        if (it == manifest.end()) continue;
        const auto& [href, mediaType] = it->second;
        // Either sign is enough, since a media type may be missing or wrong. "html" is found in
        // both "text/html" and "application/xhtml+xml".
        const bool isHTML =
            mediaType.find("html") != std::string::npos || endsWithIgnoringCase(href, "html") ||
            endsWithIgnoringCase(href, "xhtml") || endsWithIgnoringCase(href, "htm");
        if (!isHTML) continue;
        if (auto path = resolve(href, folder)) chapters.push_back(std::move(*path));
    }

    Parsed parsed;
    std::size_t textBytes = 0;
    std::size_t prose = 0;
    // The cap is in bytes and includes code, while prose is in graphemes and leaves code out. A
    // sum equal to the cap still passes. The segment's number is the list's size before the push,
    // which keeps numbering gapless across chapters.
    const auto add = [&](ReaderSegment::Kind kind, std::string text) {
        // Every segment passes here, repeats of a chapter too, so a spine that lists one file a
        // million times is stopped by the same cap as a book that long.
        textBytes += text.size();
        if (textBytes > maxTextBytes) throw DocumentImportError::textTooLong(maxTextBytes);
        if (!kind.isCode()) prose += unicode::graphemeCount(text);
        parsed.segments.push_back(
            {static_cast<std::int64_t>(parsed.segments.size()), kind, std::move(text)});
    };
    // Where each chapter's segments were first made, so that a chapter the spine lists again
    // is copied from there instead of being read and scanned again.
    std::map<std::string, std::pair<std::size_t, std::size_t>> made;
    for (const std::string& chapter : chapters) {
        if (const auto it = made.find(chapter); it != made.end()) {
            // A half-open range, copied before the loop so that it stays fixed while segments are
            // appended. Earlier segments are not removed or reordered, so the indices remain
            // valid.
            const auto [first, last] = it->second;
            for (std::size_t i = first; i < last; ++i) {
                ReaderSegment earlier = parsed.segments[i]; // a copy: adding may reallocate
                add(earlier.kind, std::move(earlier.text));
            }
            continue;
        }
        const std::size_t first = parsed.segments.size();
        // Recorded as empty before the read, so a chapter that cannot be read is not asked for
        // again when the spine repeats it.
        made[chapter] = {first, first};
        const auto bytes = readFile(chapter);
        if (!bytes) continue;
        auto scanned = HTMLBlockScanner::scan(WebPageFetcher::decode(*bytes, std::nullopt));
        for (auto& block : scanned.blocks) {
            std::string trimmed = unicode::trimmed(block.text);
            if (trimmed.empty()) continue;
            // Code is added whole and untrimmed to keep its indentation and line breaks; the
            // trimmed copy only served to drop blank blocks.
            if (block.kind.isCode()) {
                add(block.kind, std::move(block.text));
                continue;
            }
            for (std::string& piece :
                 TextSegmentation::splitLongText(trimmed, TextSegmentation::maxSegmentLength))
                add(block.kind, std::move(piece));
        }
        made[chapter].second = parsed.segments.size();
    }
    if (prose < minimumProse) return std::nullopt;
    parsed.title = std::move(title);
    return parsed;
}

} // namespace quillora::EPUBDocument
