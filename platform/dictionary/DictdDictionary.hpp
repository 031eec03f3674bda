#pragma once

#include "platform/dictionary/DictzipFile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// One installed dictd dictionary: its .index (one line per headword: the headword, the entry's
// offset and length in the data file, both written in dictd's base 64) and its data file
// (.dict.dz or .dict). The index is read once into memory, keyed by the case-folded
// headword, so a look-up is one binary search and one read of the few chunks that hold the
// entry. Immutable after construction; safe to share between threads.
class DictdDictionary {
public:
    // Reads the index at once. Throws DictdError when either file cannot be read.
    DictdDictionary(const std::filesystem::path& indexPath, const std::filesystem::path& dataPath);

    // The data file beside "<name>.index": "<name>.dict.dz", else "<name>.dict"; absent when
    // there is neither.
    static std::optional<std::filesystem::path> dataFileFor(const std::filesystem::path& indexPath);

    // The texts of the entries whose headword is `term` when both are case-folded, in index
    // order; empty when there is none. The dictionary's own "00-database-…" entries are never
    // answered. Throws DictdError when the data file is damaged, the index points outside it,
    // or the entries ask for more than one look-up may read (DictzipFile::LookUpBudget).
    std::vector<std::string> entries(std::string_view term) const;

    // Headwords read from the index, the dictionary's own entries not counted.
    std::size_t headwordCount() const { return records_.size(); }
    // Index lines that could not be read and were left out.
    std::size_t skippedLines() const { return skippedLines_; }
    const std::filesystem::path& indexPath() const { return indexPath_; }

    // A number in dictd's base 64 (A-Z a-z 0-9 + /, most significant digit first); absent for
    // an empty text, another character or a value beyond 64 bits.
    static std::optional<std::uint64_t> decodeNumber(std::string_view digits);

private:
    struct Record {
        std::uint32_t keyStart;
        std::uint32_t keyLength;
        std::uint64_t offset;
        std::uint64_t length;
    };
    std::string_view keyOf(const Record& record) const {
        return std::string_view(keys_).substr(record.keyStart, record.keyLength);
    }

    std::filesystem::path indexPath_;
    DictzipFile data_;
    // Every folded headword, one after the other; records point into it.
    std::string keys_;
    std::vector<Record> records_;
    std::size_t skippedLines_ = 0;
};

} // namespace quillora::platform
