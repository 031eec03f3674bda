// A subtitle file of any bytes (the first byte picks the extension, srt or vtt) parsed, offered
// as segments and written back in both styles with every cue translated: segment ids run 0, 1,
// 2, ... and a bilingual file holds at least the cues' timing lines again.
#include "core/Reader/SubtitleDocument.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    if (size == 0) return 0;
    const std::string_view extension = (data[0] & 1) ? "vtt" : "srt";
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto document = SubtitleDocument::parse(text, extension);
    if (!document) return 0;
    std::map<std::int64_t, std::string> translations;
    std::int64_t id = 0;
    for (const auto& segment : document->segments()) {
        if (segment.id != id++) __builtin_trap();
        translations[segment.id] = "译文\n  " + segment.text;
    }
    if (id == 0) __builtin_trap(); // a parsed document has a cue with text
    for (auto style :
         {SubtitleDocument::Style::bilingual, SubtitleDocument::Style::translationOnly}) {
        const std::string written = document->render(translations, style);
        if (written.empty() || written.back() != '\n') __builtin_trap();
        const auto again = SubtitleDocument::parse(written, document->fileExtension());
        if (!again || again->segments().size() != static_cast<std::size_t>(id)) __builtin_trap();
    }
    return 0;
}
