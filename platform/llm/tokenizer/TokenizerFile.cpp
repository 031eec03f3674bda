/*
 * Loads a tokenizer file in two steps: read() brings the whole file into memory, and parse() runs
 * one SAX pass over it with Reader as the event sink. Reader tracks the nesting depth and a small
 * state: a table's key sets next_, the table's opening bracket turns that into mode_, and its
 * closing bracket clears mode_ again. Other content is passed to dom_, which builds the document
 * in place inside the result. An event that returns false ends the pass, and parse() turns that
 * into a ModelLoadError.
 */
#include "platform/llm/tokenizer/TokenizerFile.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <fstream>

namespace quillora::platform::llm {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Routes the events of model.vocab and model.merges to the tables and all others to a
// document parser. Nesting beyond boundedjson::maxDepth fails the file: the loader walks
// and copies parts of the document by recursion.
class Reader final : public nlohmann::json_sax<Json> {
public:
    explicit Reader(TokenizerFile& out) : out_(out), dom_(out.document, false) {}

    bool failed() const { return failed_; }

    bool null() override { return inTable() ? fail() : dom_.null(); }
    bool boolean(bool v) override { return inTable() ? fail() : dom_.boolean(v); }
    bool number_integer(number_integer_t v) override {
        return inVocab() ? vocabId(v) : inTable() ? fail() : dom_.number_integer(v);
    }
    // The parser reports non-negative integers here and negative ones through number_integer, so
    // both have to be able to take a vocabulary id.
    bool number_unsigned(number_unsigned_t v) override {
        return inVocab()   ? vocabId(static_cast<std::int64_t>(v))
               : inTable() ? fail()
                           : dom_.number_unsigned(v);
    }
    bool number_float(number_float_t v, const string_t& s) override {
        return inTable() ? fail() : dom_.number_float(v, s);
    }
    bool binary(binary_t& v) override { return inTable() ? fail() : dom_.binary(v); }

    bool string(string_t& v) override {
        // Merges come in two forms. A string directly in the array, such as "a b", is one merge
        // line and goes to addMergeLine; a string one level deeper is half of a pair such as ["a",
        // "b"]. With the array at depth 3, pair parts arrive at depth 4, and a third part fails
        // the file.
        if (mode_ == Mode::merges) {
            if (depth_ == tableDepth_)
                return BytePairEncoding::addMergeLine(v, out_.tables) || fail();
            if (depth_ == tableDepth_ + 1 && pairParts_ < 2) {
                pair_[pairParts_++] = std::move(v);
                return true;
            }
            return fail();
        }
        if (mode_ == Mode::vocab) return fail();
        return dom_.string(v);
    }

    bool key(string_t& k) override {
        if (mode_ == Mode::vocab) {
            pendingKey_ = std::move(k);
            return true;
        }
        if (mode_ != Mode::none) return fail();
        // Keys of the "model" object at depth 2 that name the two big tables.
        if (depth_ == 2 && topKey_ == "model" && (k == "vocab" || k == "merges")) {
            // Returning without telling dom_ keeps the table's key out of the document; the next
            // opening bracket then decides whether the value has the right shape.
            next_ = k == "vocab" ? Mode::vocab : Mode::merges;
            return true;
        }
        if (depth_ == 1) topKey_ = k;
        return dom_.key(k);
    }

    bool start_object(std::size_t n) override {
        // The depth is raised before the test, so nesting of exactly maxDepth levels passes and
        // one more fails.
        if (++depth_ > boundedjson::maxDepth) return fail();
        if (next_ == Mode::vocab) return enter(Mode::vocab);
        if (next_ != Mode::none || inTable()) return fail();
        return dom_.start_object(n);
    }
    bool end_object() override {
        --depth_;
        // depth_ has already been lowered, so adding one gives the level being closed: a
        // vocabulary opened at depth 3 closes with depth_ at 2.
        if (mode_ == Mode::vocab && depth_ + 1 == tableDepth_) return leave();
        if (inTable()) return fail();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) override {
        if (++depth_ > boundedjson::maxDepth) return fail();
        if (next_ == Mode::merges) return enter(Mode::merges);
        if (next_ != Mode::none) return fail();
        if (mode_ == Mode::merges) {
            if (depth_ != tableDepth_ + 1) return fail();
            pairParts_ = 0;
            return true;
        }
        if (inTable()) return fail();
        return dom_.start_array(n);
    }
    bool end_array() override {
        --depth_;
        if (mode_ == Mode::merges) {
            if (depth_ + 1 == tableDepth_) return leave();
            // A pair closed with fewer than two parts fails here; surplus parts were refused in
            // string(). The moved-from slots are assigned again before their next use.
            if (pairParts_ != 2) return fail();
            out_.tables.merges.emplace_back(std::move(pair_[0]), std::move(pair_[1]));
            return true;
        }
        if (inTable()) return fail();
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail();
    }

private:
    enum class Mode { none, vocab, merges };
    // Also true between a table's key and its opening bracket, so a number, boolean or null in
    // place of the table fails the file.
    bool inTable() const { return mode_ != Mode::none || next_ != Mode::none; }
    bool inVocab() const { return mode_ == Mode::vocab && depth_ == tableDepth_; }
    bool fail() {
        failed_ = true;
        return false;
    }
    // Called after start_object or start_array has counted the bracket, so tableDepth_ is the
    // table's own level. The has flag is set even if the table turns out empty, which tells an
    // empty table from an absent one.
    bool enter(Mode m) {
        mode_ = m;
        next_ = Mode::none;
        tableDepth_ = depth_;
        (m == Mode::vocab ? out_.tables.hasVocab : out_.tables.hasMerges) = true;
        if (m == Mode::vocab)
            out_.tables.vocab.reserve(160000);
        else
            out_.tables.merges.reserve(160000);
        return true;
    }
    bool leave() {
        mode_ = Mode::none;
        return true;
    }
    bool vocabId(std::int64_t id) {
        out_.tables.vocab.emplace_back(std::move(pendingKey_), id);
        return true;
    }

    TokenizerFile& out_;
    DomParser dom_;
    Mode mode_ = Mode::none;
    Mode next_ = Mode::none;
    int depth_ = 0;
    int tableDepth_ = 0;
    std::string topKey_;
    std::string pendingKey_;
    std::string pair_[2];
    int pairParts_ = 0;
    bool failed_ = false;
};

} // namespace

TokenizerFile TokenizerFile::parse(std::string_view text, const std::string& name) {
    TokenizerFile file;
    Reader reader(file);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    // Valid JSON whose root is not an object, such as [] or 5, is refused too.
    if (!ok || reader.failed() || !file.document.is_object())
        throw ModelLoadError("分词器文件不是有效的 JSON 或格式有误：" + name);
    return file;
}

TokenizerFile TokenizerFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelLoadError("无法读取模型文件：" + path.filename().string());
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) throw ModelLoadError("无法读取模型文件：" + path.filename().string());
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    // A read that delivers fewer bytes than the measured size sets the stream's fail bit, so a
    // partly read file never reaches parse(). An empty file passes here and fails in parse().
    if (!in) throw ModelLoadError("无法读取模型文件：" + path.filename().string());
    return parse(text, path.filename().string());
}

} // namespace quillora::platform::llm
