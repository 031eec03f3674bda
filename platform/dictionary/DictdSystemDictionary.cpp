/*
 * Answers a term with plain text taken from the dictd dictionaries found in a list of folders. The
 * first question of either kind, textDefinition() or hasDictionaries(), loads the shared list
 * through dictionaries(), and later ones reuse it. textDefinition() walks that list in order,
 * passes each raw entry through plainText() and stops at the first dictionary that leaves some
 * text. A DictdError costs only the dictionary that raised it, at loading or at look-up.
 */
#include "core/Logging/Log.hpp"

#include "platform/dictionary/DictdSystemDictionary.hpp"

#include "core/Base/UnicodeText.hpp"
#include "platform/dictionary/DictdError.hpp"

#include <algorithm>

namespace quillora::platform {

namespace {

// Counts bytes, so a tab weighs the same as one space.
std::size_t indentation(std::string_view line) {
    std::size_t count = 0;
    while (count < line.size() && (line[count] == ' ' || line[count] == '\t'))
        ++count;
    return count;
}

std::string_view trimmedRight(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

DictdSystemDictionary::DictdSystemDictionary(std::vector<std::filesystem::path> folders)
    : folders_(std::move(folders)) {}

const std::vector<std::shared_ptr<const DictdDictionary>>&
DictdSystemDictionary::dictionaries() const {
    // Threads that arrive during the first load wait here until it is done. The list is not
    // changed afterwards, so the returned reference can be read without a lock.
    std::call_once(loaded_, [this] {
        for (const auto& folder : folders_) {
            std::error_code error;
            std::vector<std::filesystem::path> indexes;
            // With the error_code forms, a folder that is missing or cannot be listed ends the
            // loop instead of throwing.
            for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                if (it->path().extension() == ".index") indexes.push_back(it->path());
            }
            // Directory iteration has no specified order; sorting keeps the priority between
            // dictionaries the same on every run.
            std::sort(indexes.begin(), indexes.end());
            for (const auto& index : indexes) {
                const auto data = DictdDictionary::dataFileFor(index);
                // An index without a data file is passed over without a log line.
                if (!data) continue;
                try {
                    dictionaries_.push_back(std::make_shared<const DictdDictionary>(index, *data));
                } catch (const DictdError& e) {
                    Log::app().error("系统词典 %{public}s 无法读取：%{public}s",
                                     index.filename().string(), e.message());
                }
            }
        }
    });
    return dictionaries_;
}

bool DictdSystemDictionary::hasDictionaries() const {
    return !dictionaries().empty();
}

std::optional<std::string> DictdSystemDictionary::textDefinition(std::string_view term) const {
    for (const auto& dictionary : dictionaries()) {
        std::vector<std::string> entries;
        try {
            entries = dictionary->entries(term);
        } catch (const DictdError& e) {
            Log::app().error("系统词典 %{public}s 读取词条失败：%{public}s",
                             dictionary->indexPath().filename().string(), e.message());
            // entries() throws as a whole, so entries it had already read are lost too and the
            // next dictionary is asked.
            continue;
        }
        std::string text;
        for (const auto& entry : entries) {
            const std::string plain = plainText(entry, term);
            if (plain.empty()) continue;
            if (!text.empty()) text += '\n';
            text += plain;
        }
        // When every entry came out empty, as one holding only the term itself does, the search
        // goes on.
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

std::string DictdSystemDictionary::plainText(std::string_view entry, std::string_view term) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < entry.size();) {
        std::size_t end = entry.find('\n', start);
        if (end == std::string_view::npos) end = entry.size();
        lines.push_back(trimmedRight(entry.substr(start, end - start)));
        start = end + 1;
    }
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;
    // The headword line stands alone: dropped when it only repeats the term, kept as its own
    // line when it says more (a pronunciation, a part of speech).
    std::vector<std::string> joined;
    if (first < lines.size()) {
        const std::string_view headword = lines[first];
        // Compared without case or outer blanks: for the term "hello" the line "Hello" is dropped.
        if (unicode::caseFolded(unicode::trimmed(headword)) !=
            unicode::caseFolded(unicode::trimmed(term)))
            joined.emplace_back(headword.substr(indentation(headword)));
        ++first;
    }
    const std::size_t headwordLines = joined.size();
    std::size_t baseIndent = std::string_view::npos;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A blank line is not copied, but it ends the paragraph: the next line starts afresh and
        // sets its own base indentation.
        if (line.empty()) {
            baseIndent = std::string_view::npos;
            continue;
        }
        const std::size_t indent = indentation(line);
        const std::string_view words = line.substr(indent);
        // With indents 2, 6, 2 the base is 2: the second line joins the first, the third starts a
        // new one.
        if (baseIndent == std::string_view::npos || indent <= baseIndent ||
            joined.size() == headwordLines) {
            if (baseIndent == std::string_view::npos) baseIndent = indent;
            joined.emplace_back(words);
            continue;
        }
        // A line broken after a hyphen ("how-" / "do-you-do") closes up again.
        std::string& previous = joined.back();
        // The letter test keeps a dash such as "--" from counting as a broken word; the line after
        // it is joined with a space.
        const bool brokenAtHyphen = previous.size() >= 2 && previous.back() == '-' &&
                                    isLetter(previous[previous.size() - 2]);
        if (!brokenAtHyphen) previous += ' ';
        previous += words;
    }

    std::string text;
    for (const auto& line : joined) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    // Done after joining, so a reference split over two lines loses both its braces.
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '{' || c == '}'; }),
        text.end());
    return text;
}

} // namespace quillora::platform
