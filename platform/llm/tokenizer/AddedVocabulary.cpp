/*
 * Builds the table of added tokens from JSON and cuts text at the places where they occur. Parsing
 * appends each accepted entry to one vector and records its position in the lookup maps, so the
 * vector's order must not change afterwards. Splitting scans the text byte by byte, takes the
 * candidates for the current byte and emits plain and token segments in text order. Segments view
 * the caller's text and point into the token vector, so both must outlive them.
 */
#include "platform/llm/tokenizer/AddedVocabulary.hpp"

#include "platform/llm/ModelContainer.hpp"

#include <algorithm>
#include <cctype>

namespace quillora::platform::llm {
namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Any byte from 0x80 up counts as part of a word, so a non-ASCII character beside a singleWord
// token blocks the match even when it is punctuation.
bool isWordByte(unsigned char c) {
    return c >= 0x80 || std::isalnum(c) || c == '_';
}

} // namespace

AddedVocabulary AddedVocabulary::fromJson(const nlohmann::json& addedTokens) {
    AddedVocabulary v;
    if (addedTokens.is_null()) return v;
    if (!addedTokens.is_array()) throw ModelLoadError("分词器的附加词格式有误");
    for (const auto& entry : addedTokens) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer() ||
            !entry.contains("content") || !entry["content"].is_string() ||
            entry["content"].get_ref<const std::string&>().empty())
            throw ModelLoadError("分词器的附加词格式有误");
        AddedToken t;
        t.id = entry["id"].get<std::int32_t>();
        t.content = entry["content"].get<std::string>();
        t.singleWord = entry.value("single_word", false);
        t.lstrip = entry.value("lstrip", false);
        t.rstrip = entry.value("rstrip", false);
        t.normalized = entry.value("normalized", false);
        t.special = entry.value("special", false);
        if (t.id < 0) throw ModelLoadError("分词器的附加词编号有误");
        // The first entry with a given content wins; a repeat is skipped whole, so its id is not
        // indexed either.
        if (v.indexOfContent_.count(t.content)) continue;
        v.indexOfContent_.emplace(t.content, v.tokens_.size());
        v.indexOfId_.emplace(t.id, v.tokens_.size());
        // Comes last: the size before the push is the index stored above, and the move empties
        // t.content.
        v.tokens_.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < v.tokens_.size(); ++i)
        v.byFirstByte_[static_cast<unsigned char>(v.tokens_[i].content.front())].push_back(i);
    // split takes the first candidate that fits, so with "<a" and "<a>" the longer one has to be
    // tried first.
    for (auto& [first, list] : v.byFirstByte_)
        std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
            return v.tokens_[a].content.size() > v.tokens_[b].content.size();
        });
    return v;
}

void AddedVocabulary::split(std::string_view text, bool normalizedTokens, std::vector<Segment>& out,
                            const std::function<bool(std::size_t, std::size_t)>& mayMatch) const {
    std::size_t plainStart = 0, i = 0;
    while (i < text.size()) {
        auto candidates = byFirstByte_.find(static_cast<unsigned char>(text[i]));
        const AddedToken* found = nullptr;
        if (candidates != byFirstByte_.end()) {
            for (std::size_t index : candidates->second) {
                const AddedToken& t = tokens_[index];
                // compare clamps to the end of the text, so a token longer than what remains is
                // simply unequal.
                if (t.normalized != normalizedTokens ||
                    text.compare(i, t.content.size(), t.content) != 0)
                    continue;
                if (t.singleWord) {
                    bool before = i > 0 && isWordByte(static_cast<unsigned char>(text[i - 1]));
                    std::size_t end = i + t.content.size();
                    bool after =
                        end < text.size() && isWordByte(static_cast<unsigned char>(text[end]));
                    if (before || after) continue;
                }
                if (mayMatch && !mayMatch(i, i + t.content.size())) continue;
                found = &t;
                break;
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        std::size_t begin = i, end = i + found->content.size();
        // Stripping stops at plainStart, so a token cannot take bytes of the segment before it.
        // With both flags, "a  <x> b" becomes "a", "  <x> " and "b".
        if (found->lstrip)
            while (begin > plainStart && isAsciiSpace(text[begin - 1]))
                --begin;
        if (found->rstrip)
            while (end < text.size() && isAsciiSpace(text[end]))
                ++end;
        if (begin > plainStart)
            out.push_back({text.substr(plainStart, begin - plainStart), nullptr});
        out.push_back({text.substr(begin, end - begin), found});
        // Contents are never empty, so this moves the scan forward.
        plainStart = i = end;
    }
    if (plainStart < text.size()) out.push_back({text.substr(plainStart), nullptr});
}

const AddedToken* AddedVocabulary::byContent(std::string_view content) const {
    auto it = indexOfContent_.find(std::string(content));
    return it == indexOfContent_.end() ? nullptr : &tokens_[it->second];
}

const AddedToken* AddedVocabulary::byId(std::int32_t id) const {
    auto it = indexOfId_.find(id);
    return it == indexOfId_.end() ? nullptr : &tokens_[it->second];
}

} // namespace quillora::platform::llm
