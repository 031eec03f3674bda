#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The dictionaries installed on the machine, as one source of plain-text definitions. The
// platform layer implements it over the installed dictd dictionaries; tests use fakes.
class SystemDictionaryPort {
public:
    virtual ~SystemDictionaryPort() = default;

    // The definition text of `term` in the installed dictionaries (headwords compared without
    // regard to letter case), or absent when none knows it. Never throws. Thread-safe.
    virtual std::optional<std::string> textDefinition(std::string_view term) const = 0;

    // Whether at least one dictionary is installed, so that callers can tell "not in the
    // dictionary" from "no dictionary at all". Thread-safe.
    virtual bool hasDictionaries() const = 0;
};

} // namespace quillora
