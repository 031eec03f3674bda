/*
 * Turns the rows of the open document into what leaves the reader: Markdown, plain text or
 * subtitles. The first two go through exportItems(), which keeps row order, while subtitles are
 * rendered by the source document itself from translations looked up by row id.
 */
#include "app/UI/Reader/ReaderViewModel.hpp"

#include <algorithm>
#include <map>

namespace quillora::app {

std::vector<BilingualMarkdown::Item> ReaderViewModel::exportItems() const {
    std::vector<BilingualMarkdown::Item> items;
    items.reserve(rows_.size());
    for (const Row& row : rows_)
        items.push_back({row.segment, row.completedTranslation()});
    return items;
}

// One row with some translated text is enough; a document without rows gives false.
bool ReaderViewModel::canExport() const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [](const Row& row) { return !row.translation.empty(); });
}

std::string ReaderViewModel::exportMarkdown(BilingualMarkdown::Style style) const {
    const std::string footnote = "由 翎澜 · 对照阅读 导出（引擎：" + activeEngineLabel_ + "）";
    return BilingualMarkdown::render(title_, sourceURL_, exportItems(), style, footnote);
}

std::string ReaderViewModel::exportPlainText(BilingualMarkdown::Style style) const {
    return BilingualPlainText::render(title_, exportItems(), style);
}

std::optional<ReaderViewModel::SubtitleExport>
ReaderViewModel::exportSubtitle(SubtitleDocument::Style style) const {
    if (documentSource_.kind != DocumentSource::Kind::subtitle || !documentSource_.subtitle)
        return std::nullopt;
    std::map<std::int64_t, std::string> translations;
    // A row without a completed translation gets no entry, rather than an empty one.
    for (const Row& row : rows_)
        if (auto translation = row.completedTranslation()) translations[row.id()] = *translation;
    const SubtitleDocument& document = *documentSource_.subtitle;
    // Every format but vtt takes the extension "srt".
    return SubtitleExport{document.render(translations, style),
                          document.format() == SubtitleDocument::Format::vtt ? "vtt" : "srt"};
}

} // namespace quillora::app
