#pragma once

#include <optional>
#include <string>

namespace quillora::app {

// What a "quillora:" address asks for, read without acting on it (QtCore only, so it can be
// tried on any bytes). "quillora://reader?url=…" or "?text=…" asks for the reader with it; any
// other host with a non-empty "?text=…" proposes the text for the main window's input; the
// rest is ignored. A text over the outside-input limit reads as none.
struct URLSchemeRoute {
    enum class Kind { ignored, openReader, propose };

    Kind kind = Kind::ignored;
    // The reader's page: a whole address of its own, fully encoded.
    std::optional<std::string> pageURL;
    // The reader's pasted text, or the proposed text.
    std::optional<std::string> text;

    static URLSchemeRoute parse(const std::string& address);
    // Which window `address` goes to if parse() takes it (openReader: the reader, propose:
    // the main window), or ignored when parse() cannot take it; its scheme and host are read
    // as parse() reads them, and nothing after them, so that a long address costs nothing to
    // place.
    static Kind windowOf(const std::string& address);
};

} // namespace quillora::app
