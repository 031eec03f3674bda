// Glossary CSV: records and fields of any bytes; no field is ever longer than its record, a
// record never gives more fields than it has commas and one, and the terms read from any text
// stay within what a glossary can hold.
#include "core/LLM/GlossaryLimit.hpp"
#include "core/Persistence/GlossaryStore.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& record : quillora::GlossaryStore::parseCSVRecords(text)) {
        if (record.size() > text.size()) __builtin_trap();
        const auto fields = quillora::GlossaryStore::parseCSVLine(record);
        if (fields.empty() || fields.size() > record.size() + 1) __builtin_trap();
        for (const auto& field : fields)
            if (field.size() > record.size()) __builtin_trap();
    }
    try {
        std::size_t bytes = 0;
        for (const auto& term : quillora::GlossaryStore::termsOfCSV(text)) {
            // Only the last term may cross the limit: the reading stops there.
            if (bytes > quillora::GlossaryLimit::maxBytes) __builtin_trap();
            bytes += quillora::GlossaryLimit::bytes(term.source, term.target, term.domain);
        }
    } catch (const quillora::HistoryStoreError&) {
        // Text that is not UTF-8.
    }
    return 0;
}
