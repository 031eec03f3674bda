#pragma once

#include "core/Capture/CaptureMethod.hpp"

#include <string>

namespace quillora {

// A selection read from another application.
struct CapturedText {
    // Trimmed of white space and newlines at both ends, never empty.
    std::string text;
    // The strategy that produced it.
    CaptureMethod method;

    bool operator==(const CapturedText&) const = default;
};

} // namespace quillora
