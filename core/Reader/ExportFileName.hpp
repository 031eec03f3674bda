#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora {

// File names built from a document's own words (a book's title, a page's title, an imported
// file's name). Such a title comes from outside and may hold anything: it becomes one plain
// name of a file in the folder the save dialog opens in, never a path.
namespace ExportFileName {

// The base name proposed when a document supplies none.
inline constexpr std::string_view fallback = "对照翻译";
// The longest base name in bytes. With a style suffix and an extension it stays well below the
// 255 bytes a file name may have.
inline constexpr std::size_t maxBaseBytes = 160;

// `title` as a base name: invalid UTF-8 replaced, path separators, control and format
// characters (bidirectional overrides among them) replaced by "_", runs of white space made
// one space, leading dots and white space and trailing dots and white space removed, cut to
// maxBaseBytes on a character boundary; `fallback` when nothing is left.
std::string baseName(std::string_view title);

} // namespace ExportFileName
} // namespace quillora
