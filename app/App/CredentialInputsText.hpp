#pragma once

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudCredential.hpp"

#include <string>
#include <vector>

namespace quillora::app {

// Whether a pane's credential fields hold no value at all: nothing in them but white space
// and "|" separators. Such inputs store no credential: a stored one is removed.
inline bool holdsNoCredential(const std::vector<std::string>& fields) {
    for (const std::string& field : fields)
        for (const std::string& piece : CloudCredential::split(field))
            if (!unicode::trimmed(piece).empty()) return false;
    return true;
}

} // namespace quillora::app
