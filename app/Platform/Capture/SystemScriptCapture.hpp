#pragma once

#include <optional>
#include <string>

namespace quillora::app {

// The browser page selection by script. No Linux browser takes scripts from other programs,
// so the strategy keeps its place in the order and always answers nothing.
struct SystemScriptCapture {
    static std::optional<std::string> browserSelection() { return std::nullopt; }
};

} // namespace quillora::app
