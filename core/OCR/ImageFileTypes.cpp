/*
 * Picks image paths out of text by name alone, without touching the disk. imagePaths decodes the
 * text, cuts it into lines, trims each with trimmedLine and keeps those whose extension
 * isImagePath finds in the supported set.
 */
#include "core/OCR/ImageFileTypes.hpp"

#include "core/Base/UnicodeText.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Spaces and tabs: the character tabulation and the space separators (category Zs).
bool isSpaceOrTab(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmedLine(std::u32string_view line) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && isSpaceOrTab(line[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1]))
        --end;
    return unicode::fromCodepoints(line.substr(begin, end - begin));
}

} // namespace

const std::set<std::string, std::less<>>& ImageFileTypes::supportedExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        "png", "jpg", "jpeg", "gif", "bmp", "tiff", "tif", "heic", "heif", "webp"};
    return extensions;
}

bool ImageFileTypes::isImagePath(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // Looking only at the last component keeps a dot in a directory name from counting: "/a.png/b"
    // has no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string extension(name.substr(dot + 1));
    // tolower is undefined for negative values other than EOF, so each byte goes in as an unsigned
    // char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return supportedExtensions().count(extension) > 0;
}

std::vector<std::string> ImageFileTypes::imagePaths(std::string_view text) {
    std::vector<std::string> paths;
    const std::u32string all = unicode::codepoints(text);
    std::size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the final line
    // too.
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !isLineBreak(all[i])) continue;
        // In CRLF the LF closes an empty line, which is dropped, so "a.png\r\nb.txt" gives just
        // "a.png".
        const std::string line = trimmedLine(std::u32string_view(all).substr(start, i - start));
        if (!line.empty() && isImagePath(line)) paths.push_back(line);
        start = i + 1;
    }
    return paths;
}

} // namespace quillora
