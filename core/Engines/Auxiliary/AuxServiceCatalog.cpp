/*
 * Holds the OCR and speech service rows in two static tables and finds a row by its identifier.
 * The lookup goes through ocr() and tts(), so a row added to either table is found without further
 * change.
 */
#include "core/Engines/Auxiliary/AuxServiceCatalog.hpp"

namespace quillora {

const std::vector<AuxServiceDescriptor>& AuxServiceCatalog::ocr() {
    using Category = AuxServiceDescriptor::Category;
    static const std::vector<AuxServiceDescriptor> rows = {
        {"ocr.baidu", "百度 OCR", Category::ocr, {"API Key", "Secret Key"}},
        {"ocr.tencent", "腾讯 OCR", Category::ocr, {"SecretId", "SecretKey"}},
    };
    return rows;
}

const std::vector<AuxServiceDescriptor>& AuxServiceCatalog::tts() {
    using Category = AuxServiceDescriptor::Category;
    static const std::vector<AuxServiceDescriptor> rows = {
        {"tts.youdao", "有道语音", Category::tts, {"应用 ID", "应用密钥"}},
        {"tts.baidu", "百度语音", Category::tts, {"API Key", "Secret Key"}},
    };
    return rows;
}

std::optional<AuxServiceDescriptor> AuxServiceCatalog::descriptor(std::string_view id) {
    // Pointers let one loop visit both tables without copying them; a match is returned as a copy,
    // which the caller may change freely.
    for (const auto* table : {&ocr(), &tts()})
        for (const auto& row : *table)
            if (row.id == id) return row;
    return std::nullopt;
}

} // namespace quillora
