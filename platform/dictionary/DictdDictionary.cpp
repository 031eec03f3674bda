#include "platform/dictionary/DictdDictionary.hpp"

#include "core/Base/UnicodeText.hpp"
#include "platform/dictionary/DictdError.hpp"
#include "platform/dictionary/DictdFileAccess.hpp"

#include <algorithm>

namespace quillora::platform {

namespace {

// Headwords are mostly ASCII: fold those bytes directly and leave the rest to ICU.
std::string folded(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return unicode::caseFolded(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The dictionary's description of itself ("00-database-short", or "00databaseshort" in the
// older index style), not a word anybody looks up.
bool isDatabaseEntry(std::string_view headword) {
    return headword.starts_with("00-database-") || headword.starts_with("00database");
}

} // namespace

std::optional<std::uint64_t> DictdDictionary::decodeNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else
            return std::nullopt;
        value = value * 64 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::filesystem::path>
DictdDictionary::dataFileFor(const std::filesystem::path& indexPath) {
    std::filesystem::path base = indexPath;
    base.replace_extension();
    for (const char* suffix : {".dict.dz", ".dict"}) {
        std::filesystem::path candidate = base;
        candidate += suffix;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

DictdDictionary::DictdDictionary(const std::filesystem::path& indexPath,
                                 const std::filesystem::path& dataPath)
    : indexPath_(indexPath), data_(dataPath) {
    const std::string text = dictd::readRegularFile(indexPath, dictd::maxIndexBytes,
                                                    "系统词典索引过大，已拒绝读取（超过 64 MB）");
    // Folded keys are about as long as the headwords: reserve once instead of growing.
    keys_.reserve(text.size());
    records_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        // headword TAB offset TAB length, and in newer indexes possibly more columns.
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) {
            ++skippedLines_;
            continue;
        }
        std::size_t tab3 = line.find('\t', tab2 + 1);
        if (tab3 == std::string_view::npos) tab3 = line.size();
        const std::string_view headword = line.substr(0, tab1);
        const auto offset = decodeNumber(line.substr(tab1 + 1, tab2 - tab1 - 1));
        const auto length = decodeNumber(line.substr(tab2 + 1, tab3 - tab2 - 1));
        if (!offset || !length || headword.empty()) {
            ++skippedLines_;
            continue;
        }
        if (isDatabaseEntry(headword)) continue;

        const std::string key = folded(headword);
        records_.push_back({static_cast<std::uint32_t>(keys_.size()),
                            static_cast<std::uint32_t>(key.size()), *offset, *length});
        keys_ += key;
    }
    // dictd's own ordering depends on the options the index was built with; sorting by the
    // folded key ourselves makes the search independent of them.
    const auto byKey = [this](const Record& a, const Record& b) { return keyOf(a) < keyOf(b); };
    if (!std::is_sorted(records_.begin(), records_.end(), byKey))
        std::stable_sort(records_.begin(), records_.end(), byKey);
}

std::vector<std::string> DictdDictionary::entries(std::string_view term) const {
    std::vector<std::string> texts;
    if (term.empty() || isDatabaseEntry(term)) return texts;
    const std::string key = folded(term);
    auto first =
        std::lower_bound(records_.begin(), records_.end(), key,
                         [this](const Record& r, const std::string& k) { return keyOf(r) < k; });
    // One budget for the whole look-up: a headword listed thousands of times must not make
    // one question inflate the whole file.
    DictzipFile::LookUpBudget budget;
    for (auto it = first; it != records_.end() && keyOf(*it) == key; ++it)
        texts.push_back(unicode::lossyUTF8(data_.read(it->offset, it->length, &budget)));
    return texts;
}

} // namespace quillora::platform
