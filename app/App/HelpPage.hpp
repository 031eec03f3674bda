#pragma once

#include <optional>
#include <string>

namespace quillora::app {

// The help site in the default browser, at `anchor` when given. Without a browser the address
// is shown in a box the user can copy it from, never only logged. Interface thread only.
struct HelpPage {
    static void open(const std::optional<std::string>& anchor = std::nullopt);
    // Any web address (a vendor's credential page), with the same fallback.
    static void openAddress(const std::string& address);
};

} // namespace quillora::app
