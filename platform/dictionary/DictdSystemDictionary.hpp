#pragma once

#include "core/Dictionaries/SystemDictionaryPort.hpp"
#include "platform/dictionary/DictdDictionary.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// The machine's dictionaries: every dictd dictionary (an .index with its .dict.dz or .dict)
// in the given folders, asked in folder order and, within a folder, in file-name order; the
// first that knows a term answers, as the dictionary service of a desktop answers from the
// first enabled dictionary. The folders are read on the first question, not at construction,
// so building one at start-up costs nothing. A dictionary that cannot be read is logged and
// left out; a damaged entry is logged and reads as "not found". Thread-safe.
class DictdSystemDictionary final : public SystemDictionaryPort {
public:
    // Where Debian's dict-* packages install their data.
    static constexpr const char* defaultFolder = "/usr/share/dictd";

    explicit DictdSystemDictionary(std::vector<std::filesystem::path> folders = {defaultFolder});

    // The entries of the first dictionary that knows `term`, each through plainText(), one
    // after the other.
    std::optional<std::string> textDefinition(std::string_view term) const override;
    bool hasDictionaries() const override;

    // One dictd entry as the rest of the program expects a definition: the headword line
    // dropped when it only repeats `term`, the lines wrapped for a terminal joined again (a
    // line indented deeper than the entry's first line continues the one before), and the
    // braces that mark cross-references removed.
    static std::string plainText(std::string_view entry, std::string_view term);

private:
    const std::vector<std::shared_ptr<const DictdDictionary>>& dictionaries() const;

    std::vector<std::filesystem::path> folders_;
    mutable std::once_flag loaded_;
    mutable std::vector<std::shared_ptr<const DictdDictionary>> dictionaries_;
};

} // namespace quillora::platform
