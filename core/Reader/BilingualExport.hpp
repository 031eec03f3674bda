#pragma once

#include "core/Reader/ReaderSegment.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The reader's text exports: Markdown that keeps a document's structure (headings, list items,
// quotations, fenced code) and plain text, each either bilingual (every source block followed
// by its translation) or translation only (the translation in place of the source, the source
// where there is none). Code is never translated. Both write blocks separated by one blank
// line, line feeds only, and end with one line feed.
namespace BilingualMarkdown {

struct Item {
    ReaderSegment segment;
    // Absent, or blank after trimming, counts as untranslated.
    std::optional<std::string> translation;
    bool operator==(const Item&) const = default;
};

enum class Style { bilingual, translationOnly };

// The translation trimmed of white space and line breaks; empty when absent.
std::string effectiveTranslation(const Item& item);

std::string render(const std::optional<std::string>& title,
                   const std::optional<std::string>& sourceURL, const std::vector<Item>& items,
                   Style style, const std::optional<std::string>& footnote);

// `text` written with the Markdown structure of `kind`.
std::string structured(const ReaderSegment::Kind& kind, const std::string& text);
// Every line of `text` behind "> ".
std::string quoted(const std::string& text);

} // namespace BilingualMarkdown

namespace BilingualPlainText {

// No source line, no footnote, no structure markers.
std::string render(const std::optional<std::string>& title,
                   const std::vector<BilingualMarkdown::Item>& items,
                   BilingualMarkdown::Style style);

} // namespace BilingualPlainText

} // namespace quillora
