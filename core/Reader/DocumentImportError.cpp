#include "core/Reader/DocumentImportError.hpp"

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

} // namespace quillora
