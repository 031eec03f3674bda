#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// How the reader lays out a document and its translation. Stored by its raw value (the case
// name) in the reader's settings.
enum class ReaderLayout { stacked, sideBySide, translationOnly };

constexpr std::array<ReaderLayout, 3> allReaderLayouts = {
    ReaderLayout::stacked, ReaderLayout::sideBySide, ReaderLayout::translationOnly};

std::string_view toRaw(ReaderLayout layout);
// The title shown in the layout picker ("上下对照", "左右对照", "仅译文").
std::string_view label(ReaderLayout layout);
// Absent for any text that is not exactly one of the raw values.
std::optional<ReaderLayout> readerLayoutFromRaw(std::string_view raw);

} // namespace quillora
