/*
 * Turns a layout into its stored name or title by table lookup, and a stored name back by trying
 * each layout in turn.
 */
#include "core/Reader/ReaderLayout.hpp"

namespace quillora {
namespace {
// Both tables follow the enumerators' order, since the value is the index.
constexpr std::string_view raws[] = {"stacked", "sideBySide", "translationOnly"};
constexpr std::string_view labels[] = {"上下对照", "左右对照", "仅译文"};
} // namespace

std::string_view toRaw(ReaderLayout layout) {
    return raws[static_cast<int>(layout)];
}

std::string_view label(ReaderLayout layout) {
    return labels[static_cast<int>(layout)];
}

std::optional<ReaderLayout> readerLayoutFromRaw(std::string_view raw) {
    for (ReaderLayout layout : allReaderLayouts)
        if (toRaw(layout) == raw) return layout;
    return std::nullopt;
}

} // namespace quillora
