// Glossary CSV: records and fields of any bytes; no field is ever longer than its record, and
// a record of many fields gives its first ones only, never a field per comma.
#include "core/Persistence/GlossaryStore.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& record : quillora::GlossaryStore::parseCSVRecords(text)) {
        if (record.size() > text.size()) __builtin_trap();
        const auto fields = quillora::GlossaryStore::parseCSVLine(record);
        if (fields.empty() || fields.size() > quillora::GlossaryStore::maxFieldsPerRecord)
            __builtin_trap();
        for (const auto& field : fields)
            if (field.size() > record.size()) __builtin_trap();
    }
    return 0;
}
