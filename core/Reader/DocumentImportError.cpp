/*
 * Builds the import errors by pairing each kind with the sentence the user sees. Only two
 * sentences vary: one names the refused extension, the other the text cap that was exceeded.
 */
#include "core/Reader/DocumentImportError.hpp"

#include <string>

namespace quillora {

DocumentImportError DocumentImportError::unsupported(const std::string& extension) {
    return {Kind::unsupported,
            "暂不支持 ." + extension + " 文件（当前支持 PDF / EPUB / SRT / VTT / TXT / Markdown）"};
}

DocumentImportError DocumentImportError::unreadable() {
    return {Kind::unreadable, "无法读取该文件（可能已损坏或无权限）"};
}

DocumentImportError DocumentImportError::emptyDocument() {
    return {Kind::emptyDocument, "文档里没有可翻译的文本内容"};
}

DocumentImportError DocumentImportError::epubUnpackFailed() {
    return {Kind::epubUnpackFailed, "EPUB 解包失败（文件可能损坏或带 DRM）"};
}

DocumentImportError DocumentImportError::archiveTooLarge() {
    return {Kind::archiveTooLarge, "EPUB 文件超出安全上限（条目过多或解压后过大），已拒绝打开"};
}

DocumentImportError DocumentImportError::textTooLong(std::size_t limitBytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    // A cap of 5,242,880 bytes reads "5 MiB". Below one MiB the division rounds up, so 1500 bytes
    // read "2 KiB" and a small cap other than zero does not show as 0.
    const std::string limit = limitBytes >= mebibyte
                                  ? std::to_string(limitBytes / mebibyte) + " MiB"
                                  : std::to_string((limitBytes + 1023) / 1024) + " KiB";
    return {Kind::textTooLong,
            "文档正文过长（超过 " + limit + "），已停止导入：可拆分成几个文件分别打开"};
}

} // namespace quillora
