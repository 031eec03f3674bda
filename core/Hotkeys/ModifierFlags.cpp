#include "core/Hotkeys/ModifierFlags.hpp"

namespace quillora {

std::string ModifierFlags::symbols() const {
    // The order of Linux desktops and Qt's key sequences, so a combination reads the same
    // here as in the desktop's own shortcut settings.
    struct Name {
        ModifierFlags flag;
        const char* text;
    };
    static constexpr Name names[] = {
        {command, "Ctrl"}, {option, "Alt"}, {shift, "Shift"}, {control, "Super"}};
    std::string out;
    for (const Name& n : names) {
        if (!contains(n.flag)) continue;
        if (!out.empty()) out += '+';
        out += n.text;
    }
    return out;
}

} // namespace quillora
