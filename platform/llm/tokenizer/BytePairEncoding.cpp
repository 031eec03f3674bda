/*
 * Turns pieces of raw text into vocabulary ids by byte-pair merging. Loading goes through fromJson
 * or directly to fromTables, which checks the options, indexes the vocabulary both ways and
 * resolves each merge to ids, so that encoding compares integers instead of strings. encodePiece
 * looks in the cache, otherwise maps the bytes to ids, lets merge reduce them and stores the
 * result. After construction only the cache changes, and its mutex guards it.
 */
#include "platform/llm/tokenizer/BytePairEncoding.hpp"

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/tokenizer/ByteLevel.hpp"

#include <algorithm>
#include <queue>

namespace quillora::platform::llm {
namespace {

// Pieces longer than this are rare (long runs of letters) and not worth keeping.
constexpr std::size_t kCacheablePieceBytes = 64;
// The cache is emptied in one go when it reaches this many entries.
constexpr std::size_t kCacheCapacity = 50000;

} // namespace

// Written by hand because a mutex cannot be moved; the new object starts with its own. The other
// object's cache is taken without locking, so no thread may still be using it.
BytePairEncoding::BytePairEncoding(BytePairEncoding&& other) noexcept
    : idOfText_(std::move(other.idOfText_)), textOfId_(std::move(other.textOfId_)),
      present_(std::move(other.present_)), merges_(std::move(other.merges_)),
      idOfByte_(other.idOfByte_), ignoreMerges_(other.ignoreMerges_),
      cache_(std::move(other.cache_)) {}

bool BytePairEncoding::addMergeLine(std::string_view line, Tables& tables) {
    if (line.starts_with("#version")) return true;
    // Exactly one space is accepted: "a b" gives the pair (a, b), while "ab" and "a b c" are
    // refused.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos)
        return false;
    tables.merges.emplace_back(std::string(line.substr(0, space)),
                               std::string(line.substr(space + 1)));
    return true;
}

BytePairEncoding BytePairEncoding::fromJson(const nlohmann::json& model) {
    if (!model.is_object()) throw ModelLoadError("分词器缺少词表或合并规则");
    Tables tables;
    nlohmann::json options = model;
    if (auto vocab = model.find("vocab"); vocab != model.end() && vocab->is_object()) {
        tables.hasVocab = true;
        for (const auto& [text, id] : vocab->items()) {
            if (!id.is_number_integer()) throw ModelLoadError("分词器词表中的编号有误");
            tables.vocab.emplace_back(text, id.get<std::int64_t>());
        }
    }
    if (auto merges = model.find("merges"); merges != model.end() && merges->is_array()) {
        tables.hasMerges = true;
        for (const auto& entry : *merges) {
            // A pair is tried first, then a string. The string test must precede get_ref, which
            // throws the JSON library's own exception for another type.
            if (entry.is_array() && entry.size() == 2 && entry[0].is_string() &&
                entry[1].is_string()) {
                tables.merges.emplace_back(entry[0].get<std::string>(),
                                           entry[1].get<std::string>());
            } else if (!entry.is_string() ||
                       !addMergeLine(entry.get_ref<const std::string&>(), tables)) {
                throw ModelLoadError("分词器的合并规则格式有误");
            }
        }
    }
    options.erase("vocab");
    options.erase("merges");
    return fromTables(options, std::move(tables));
}

// Builds the model in dependency order: the vocabulary first, since both the byte table and the
// merges are resolved through idOfText_.
BytePairEncoding BytePairEncoding::fromTables(const nlohmann::json& options, Tables tables) {
    if (!options.is_object() || options.value("type", "BPE") != "BPE")
        throw ModelLoadError("不支持的分词模型类型：" +
                             (options.is_object() ? options.value("type", "") : std::string()));
    if (!tables.hasVocab || !tables.hasMerges) throw ModelLoadError("分词器缺少词表或合并规则");
    if (options.value("byte_fallback", false)) throw ModelLoadError("不支持带字节回退的分词模型");

    BytePairEncoding bpe;
    bpe.ignoreMerges_ = options.value("ignore_merges", false);
    bpe.idOfText_.reserve(tables.vocab.size());
    std::int64_t highest = -1;
    for (const auto& [text, id] : tables.vocab) {
        // Ids are checked before they size the arrays below, so one huge id cannot cause a huge
        // allocation. An empty vocabulary leaves highest at -1 and the arrays empty.
        if (id < 0 || id > 10'000'000) throw ModelLoadError("分词器词表中的编号有误");
        highest = std::max(highest, id);
    }
    bpe.textOfId_.resize(static_cast<std::size_t>(highest + 1));
    bpe.present_.resize(static_cast<std::size_t>(highest + 1), false);
    // Ids may have gaps; present_ tells an unused id from one whose text is empty. The text is
    // copied into the map before it is moved into textOfId_.
    for (auto& [text, id] : tables.vocab) {
        const auto index = static_cast<std::size_t>(id);
        bpe.idOfText_.emplace(text, static_cast<std::int32_t>(id));
        bpe.textOfId_[index] = std::move(text);
        bpe.present_[index] = true;
    }
    for (int b = 0; b < 256; ++b) {
        auto it = bpe.idOfText_.find(ByteLevel::encode(std::string(1, static_cast<char>(b))));
        // -1 marks a byte without a vocabulary entry; encodePiece tests for it.
        bpe.idOfByte_[b] = it == bpe.idOfText_.end() ? -1 : it->second;
    }

    bpe.merges_.reserve(tables.merges.size());
    std::int32_t rank = 0;
    std::string joined;
    // The rank is the position in the list, so earlier merges win. Both halves and their
    // concatenation must be in the vocabulary: the merge ("lo", "w") needs "low" as well.
    for (const auto& [left, right] : tables.merges) {
        auto a = bpe.idOfText_.find(std::string_view(left));
        auto b = bpe.idOfText_.find(std::string_view(right));
        joined.assign(left);
        joined.append(right);
        auto m = bpe.idOfText_.find(std::string_view(joined));
        if (a == bpe.idOfText_.end() || b == bpe.idOfText_.end() || m == bpe.idOfText_.end())
            throw ModelLoadError("分词器的合并规则引用了词表中没有的词：" + joined);
        // A pair listed twice keeps its later rank, as the reference implementation does.
        bpe.merges_.insert_or_assign(pairKey(a->second, b->second), Merge{rank, m->second});
        ++rank;
    }
    return bpe;
}

// Replaces the symbols in place. With merges (l, o) at rank 0 and (lo, w) at rank 1, the symbols l
// o w become lo w and then low. Both branches below must give the same result, lowest rank first
// and leftmost on ties.
void BytePairEncoding::merge(std::vector<std::int32_t>& symbols) const {
    const std::size_t n = symbols.size();
    if (n < 2) return;
    if (n <= 16) {
        // Short pieces: rescanning is cheaper than a heap.
        while (symbols.size() >= 2) {
            std::int32_t bestRank = INT32_MAX, bestMerged = -1;
            std::size_t bestAt = 0;
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                auto it = merges_.find(pairKey(symbols[i], symbols[i + 1]));
                // The strict comparison keeps the leftmost of equal ranks: a a a with the merge
                // (a, a) becomes aa a.
                if (it != merges_.end() && it->second.rank < bestRank) {
                    bestRank = it->second.rank;
                    bestMerged = it->second.merged;
                    bestAt = i;
                }
            }
            if (bestMerged < 0) return;
            // The merged symbol takes the left slot and the right one is removed, so the next scan
            // sees the new neighbours.
            symbols[bestAt] = bestMerged;
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
        }
        return;
    }

    // Long pieces: a linked list of symbols and a heap of candidate merges ordered by rank,
    // then position. Stale candidates are recognised and skipped when popped.
    std::vector<std::int32_t> prev(n), next(n);
    std::vector<bool> alive(n, true);
    // Positions are those of the original symbols and -1 ends the list on either side. Merging
    // unlinks a position instead of shifting the others, so positions held in the heap keep their
    // meaning.
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = static_cast<std::int32_t>(i) - 1;
        next[i] = i + 1 < n ? static_cast<std::int32_t>(i + 1) : -1;
    }
    // Holds the two ids seen when it was pushed, so that a later change at either position can be
    // noticed.
    struct Candidate {
        std::int32_t rank;
        std::int32_t pos;
        std::int32_t left;
        std::int32_t right;
        // priority_queue puts the largest element on top; with std::greater this order brings up
        // the lowest rank, then the lowest position.
        bool operator>(const Candidate& o) const {
            return rank != o.rank ? rank > o.rank : pos > o.pos;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    auto consider = [&](std::int32_t pos) {
        if (pos < 0 || next[pos] < 0) return;
        auto it = merges_.find(pairKey(symbols[pos], symbols[next[pos]]));
        if (it != merges_.end())
            heap.push({it->second.rank, pos, symbols[pos], symbols[next[pos]]});
    };
    for (std::size_t i = 0; i + 1 < n; ++i)
        consider(static_cast<std::int32_t>(i));
    while (!heap.empty()) {
        Candidate c = heap.top();
        heap.pop();
        const std::int32_t right = next[c.pos];
        // A candidate is stale when its position was absorbed, has no right neighbour any more, or
        // either symbol has changed. The test of right comes before its use as an index. If both
        // ids still match, the rank is still correct, as it depends on the ids alone.
        if (!alive[c.pos] || right < 0 || symbols[c.pos] != c.left || symbols[right] != c.right)
            continue;
        symbols[c.pos] = merges_.find(pairKey(c.left, c.right))->second.merged;
        alive[right] = false;
        next[c.pos] = next[right];
        if (next[right] >= 0) prev[next[right]] = c.pos;
        // A merge changes just the pairs on either side of the new symbol, so these two are the
        // ones to queue again.
        consider(prev[c.pos]);
        consider(c.pos);
    }
    std::size_t w = 0;
    // Position 0 is never absorbed, since the right symbol of a pair is the one that goes. w never
    // passes i, so no unread symbol is overwritten.
    for (std::int32_t i = 0; i >= 0; i = next[i])
        symbols[w++] = symbols[i];
    symbols.resize(w);
}

void BytePairEncoding::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const {
    const bool cacheable = piece.size() <= kCacheablePieceBytes;
    if (cacheable) {
        // The lock covers the lookup and later the insertion, not the merging between them. Two
        // threads may therefore compute the same piece; they get equal results and emplace keeps
        // the first.
        std::lock_guard lock(cacheMutex_);
        auto it = cache_.find(std::string(piece));
        if (it != cache_.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    std::vector<std::int32_t> symbols;
    // With ignoreMerges_ a piece that is a vocabulary entry as a whole becomes that one id;
    // otherwise it falls through to the merges.
    if (ignoreMerges_) {
        if (auto id = tokenId(ByteLevel::encode(piece))) symbols.push_back(*id);
    }
    if (symbols.empty()) {
        symbols.reserve(piece.size());
        // A byte without a vocabulary entry has no token; with no unknown token it is dropped.
        for (unsigned char b : piece)
            if (idOfByte_[b] >= 0) symbols.push_back(idOfByte_[b]);
        merge(symbols);
    }
    // Has to come before the cache step, which moves symbols away.
    out.insert(out.end(), symbols.begin(), symbols.end());
    if (cacheable) {
        std::lock_guard lock(cacheMutex_);
        if (cache_.size() >= kCacheCapacity) cache_.clear();
        cache_.emplace(std::string(piece), std::move(symbols));
    }
}

std::optional<std::int32_t> BytePairEncoding::tokenId(std::string_view token) const {
    auto it = idOfText_.find(token);
    if (it == idOfText_.end()) return std::nullopt;
    return it->second;
}

const std::string* BytePairEncoding::tokenText(std::int32_t id) const {
    // The range test comes first because ids from outside may be negative or past the end. The
    // pointer returned refers into this object and lives no longer than it does.
    if (id < 0 || static_cast<std::size_t>(id) >= textOfId_.size() ||
        !present_[static_cast<std::size_t>(id)])
        return nullptr;
    return &textOfId_[static_cast<std::size_t>(id)];
}

} // namespace quillora::platform::llm
