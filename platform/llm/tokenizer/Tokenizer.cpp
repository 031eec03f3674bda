/*
 * Loads a tokenizer from model files and converts between text and token ids. Loading fills the
 * BPE model, the pre-tokenizer, the added-token table and the NFC flag from one JSON document;
 * loading a folder then adds stop ids, marker strings and the chat template. Encoding first cuts
 * out added tokens where the entry point allows it, then sends each remaining run through NFC, the
 * split rules and BPE, appending to one id list. Decoding looks an id up among the added tokens
 * first, then in the model, and joins raw bytes before repairing UTF-8. The const methods
 * dereference the three owned parts without a check, so they need a fully loaded object.
 */
#include "platform/llm/tokenizer/Tokenizer.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"
#include "platform/llm/tokenizer/AddedVocabulary.hpp"
#include "platform/llm/tokenizer/ByteLevel.hpp"
#include "platform/llm/tokenizer/BytePairEncoding.hpp"
#include "platform/llm/tokenizer/PreTokenizer.hpp"
#include "platform/llm/tokenizer/TokenizerFile.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace quillora::platform::llm {
namespace {

// Binary mode keeps the bytes as they are on disk. An empty file gives an empty string: inserting
// zero characters sets the fail bit of the buffer, not of the input stream that is tested.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelLoadError("无法读取模型文件：" + path.filename().string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw ModelLoadError("无法读取模型文件：" + path.filename().string());
    return std::move(buffer).str();
}

nlohmann::json readJson(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    auto json = boundedjson::parse(text, false);
    if (json.is_discarded())
        throw ModelLoadError("模型文件不是有效的 JSON：" + path.filename().string());
    return json;
}

// Walks nested Sequence nodes. Null and a Sequence without children mean no NFC; a kind other than
// NFC or Sequence throws, since ignoring it would produce different ids from the ones the model
// expects.
bool isNFCNormalizer(const nlohmann::json& node) {
    if (node.is_null()) return false;
    const std::string type = node.is_object() ? node.value("type", "") : "";
    if (type == "NFC") return true;
    if (type == "Sequence" && node.contains("normalizers") && node["normalizers"].is_array()) {
        // The recursive call stands left of the || so that it runs for each child. With the
        // operands swapped, an unsupported normalizer after an NFC one would be skipped instead of
        // rejected.
        bool nfc = false;
        for (const auto& child : node["normalizers"])
            nfc = isNFCNormalizer(child) || nfc;
        return nfc;
    }
    throw ModelLoadError("不支持的分词器规范化方式：" + type);
}

// A token field of tokenizer_config.json: a string, or an object with "content", or null.
std::optional<std::string> tokenField(const nlohmann::json& config, const char* key) {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object() && it->contains("content") && (*it)["content"].is_string())
        return (*it)["content"].get<std::string>();
    return std::nullopt;
}

// Takes a single id or a list of ids. Values that are not integers are passed over, so a null
// leaves the list unchanged.
void appendIds(const nlohmann::json& value, std::vector<std::int32_t>& out) {
    if (value.is_number_integer())
        out.push_back(value.get<std::int32_t>());
    else if (value.is_array())
        for (const auto& v : value)
            if (v.is_number_integer()) out.push_back(v.get<std::int32_t>());
}

} // namespace

// Defaulted here because the header only forward-declares the types held by unique_ptr, and
// destroying those pointers needs the complete types.
Tokenizer::Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Tokenizer Tokenizer::fromFile(const std::filesystem::path& tokenizerJson) {
    const auto started = std::chrono::steady_clock::now();
    TokenizerFile file = TokenizerFile::read(tokenizerJson);
    const nlohmann::json& json = file.document;
    // Must come before json["model"]: on a const document, operator[] has no defined result for a
    // missing key. It also rejects a document that is not an object, for which contains() is
    // false.
    if (!json.contains("model")) throw ModelLoadError("分词器文件缺少模型定义");
    Tokenizer t;
    try {
        t.model_ = std::make_unique<BytePairEncoding>(
            BytePairEncoding::fromTables(json["model"], std::move(file.tables)));
        t.preTokenizer_ = std::make_unique<PreTokenizer>(
            PreTokenizer::fromJson(json.value("pre_tokenizer", nlohmann::json())));
        t.added_ = std::make_unique<AddedVocabulary>(
            AddedVocabulary::fromJson(json.value("added_tokens", nlohmann::json())));
        t.nfc_ = isNFCNormalizer(json.value("normalizer", nlohmann::json()));
    } catch (const nlohmann::json::exception&) {
        throw ModelLoadError("分词器文件格式有误：" + tokenizerJson.filename().string());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // vocabularySize() reads both the model and the added tokens, so this can only run once both
    // are set.
    Log::engine().info("分词器加载完成：%ld 个词（%.2fs）", static_cast<long>(t.vocabularySize()),
                       seconds);
    return t;
}

Tokenizer Tokenizer::fromFolder(const std::filesystem::path& modelFolder) {
    const auto tokenizerPath = modelFolder / "tokenizer.json";
    if (!std::filesystem::exists(tokenizerPath))
        throw ModelLoadError("模型文件夹中缺少 tokenizer.json");
    Tokenizer t = fromFile(tokenizerPath);
    try {
        if (std::filesystem::exists(modelFolder / "tokenizer_config.json")) {
            const auto config = readJson(modelFolder / "tokenizer_config.json");
            // Valid JSON that is not an object is ignored here, while a file that does not parse
            // has already thrown in readJson.
            if (config.is_object()) {
                t.bosToken_ = tokenField(config, "bos_token");
                t.eosToken_ = tokenField(config, "eos_token");
                auto tpl = config.find("chat_template");
                if (tpl != config.end() && tpl->is_string()) {
                    t.chatTemplate_ = tpl->get<std::string>();
                } else if (tpl != config.end() && tpl->is_array()) {
                    // Named templates: the one called "default", else the first.
                    for (const auto& entry : *tpl) {
                        if (!entry.is_object() || !entry.contains("template") ||
                            !entry["template"].is_string())
                            continue;
                        // With entries named "tool", "default" and "rag", the first is taken, the
                        // second replaces it and the third changes nothing.
                        if (!t.chatTemplate_ || entry.value("name", "") == "default")
                            t.chatTemplate_ = entry["template"].get<std::string>();
                    }
                }
            }
        }
        // Has to follow the tokenizer_config.json step, because the later assignment wins.
        if (std::filesystem::exists(modelFolder / "chat_template.jinja"))
            t.chatTemplate_ = readFile(modelFolder / "chat_template.jinja");
        // generation_config.json replaces config.json's list when it has one.
        std::vector<std::int32_t> fromConfig, fromGeneration;
        if (std::filesystem::exists(modelFolder / "config.json")) {
            const auto config = readJson(modelFolder / "config.json");
            if (config.is_object()) {
                if (config.contains("eos_token_id")) appendIds(config["eos_token_id"], fromConfig);
                if (config.contains("eod_token_id"))
                    appendIds(config["eod_token_id"], t.configEosIds_);
            }
        }
        if (std::filesystem::exists(modelFolder / "generation_config.json")) {
            const auto config = readJson(modelFolder / "generation_config.json");
            if (config.is_object() && config.contains("eos_token_id"))
                appendIds(config["eos_token_id"], fromGeneration);
        }
        const auto& chosen = fromGeneration.empty() ? fromConfig : fromGeneration;
        // The eod ids are already in the list, so the chosen eos ids go in front of them. With eos
        // 5 and eod 9 in config.json and [7, 5] in generation_config.json, the result is 7, 5, 9.
        // Repeats may remain here; eosTokenIds() drops them.
        t.configEosIds_.insert(t.configEosIds_.begin(), chosen.begin(), chosen.end());
    } catch (const nlohmann::json::exception&) {
        throw ModelLoadError("模型文件夹中的配置文件格式有误");
    }
    return t;
}

void Tokenizer::encodeOrdinary(std::string_view text, bool matchNormalizedTokens,
                               std::vector<std::int32_t>& out) const {
    std::string normalized = nfc_ ? unicode::nfc(text) : std::string(text);
    std::vector<AddedVocabulary::Segment> segments;
    if (matchNormalizedTokens)
        added_->split(normalized, true, segments);
    else
        segments.push_back({normalized, nullptr});
    std::vector<std::string> pieces;
    for (const auto& segment : segments) {
        if (segment.token) {
            out.push_back(segment.token->id);
            continue;
        }
        // split() appends, so without this the pieces of earlier segments would be encoded again.
        pieces.clear();
        preTokenizer_->split(segment.text, pieces);
        for (const auto& piece : pieces)
            model_->encodePiece(piece, out);
    }
}

std::vector<std::int32_t> Tokenizer::encode(std::string_view text) const {
    std::vector<std::int32_t> ids;
    // Only a capacity estimate of one token per three bytes: 300 bytes reserve 104 ids, and the
    // vector grows if more are needed.
    ids.reserve(text.size() / 3 + 4);
    encodeOrdinary(text, false, ids);
    return ids;
}

// Added tokens are matched in two passes: those not marked normalized against the raw text, then
// the normalized ones inside encodeOrdinary, against the NFC form of what is left between them.
// Each run is encoded separately, so no BPE merge crosses a matched token.
std::vector<std::int32_t> Tokenizer::encodeWithAddedTokens(std::string_view text) const {
    std::vector<std::int32_t> ids;
    ids.reserve(text.size() / 3 + 4);
    std::vector<AddedVocabulary::Segment> segments;
    added_->split(text, false, segments);
    for (const auto& segment : segments) {
        if (segment.token)
            ids.push_back(segment.token->id);
        else
            encodeOrdinary(segment.text, true, ids);
    }
    return ids;
}

std::vector<std::int32_t> Tokenizer::encode(const RenderedPrompt& prompt) const {
    const std::string_view text = prompt.text;
    std::vector<std::int32_t> ids;
    ids.reserve(text.size() / 3 + 4);
    std::vector<AddedVocabulary::Segment> segments;
    // A token is the template's only when none of its bytes came from a message.
    added_->split(text, false, segments, [&](std::size_t begin, std::size_t end) {
        // Ranges are half-open. With message text at [20, 30), a match at [28, 38) is refused,
        // while one at [30, 40) is accepted.
        return !prompt.touchesMessageText(begin, end);
    });
    for (const auto& segment : segments) {
        if (segment.token) {
            ids.push_back(segment.token->id);
            continue;
        }
        // After NFC the bytes of a run no longer line up with the prompt's, so a run holding
        // message text matches no normalized token either.
        const auto begin = static_cast<std::size_t>(segment.text.data() - text.data());
        // segment.text points into the prompt's text, so the pointer difference is the run's byte
        // offset: a run of 5 bytes starting at 12 is checked as [12, 17). One message byte turns
        // normalized matching off for the whole run, the template's part included.
        encodeOrdinary(segment.text, !prompt.touchesMessageText(begin, begin + segment.text.size()),
                       ids);
    }
    return ids;
}

// Added token content is plain text and skips the byte-level decoding that model entries need. The
// result may end inside a UTF-8 character, which is why StreamingDetokenizer holds such bytes
// back.
std::string Tokenizer::tokenBytes(std::int32_t id) const {
    if (const AddedToken* token = added_->byId(id)) return token->content;
    std::string bytes;
    if (const std::string* text = model_->tokenText(id)) ByteLevel::decodeAppend(*text, bytes);
    return bytes;
}

std::string Tokenizer::decode(std::span<const std::int32_t> ids) const {
    std::string bytes;
    for (std::int32_t id : ids) {
        if (const AddedToken* token = added_->byId(id)) {
            bytes += token->content;
        } else if (const std::string* text = model_->tokenText(id)) {
            ByteLevel::decodeAppend(*text, bytes);
        }
    }
    // Repair runs once over the joined bytes. If one token ends with C3 and the next starts with
    // A9, together they give "é"; repaired token by token, each half would become U+FFFD.
    return unicode::lossyUTF8(bytes);
}

std::optional<std::int32_t> Tokenizer::tokenId(std::string_view token) const {
    if (const AddedToken* added = added_->byContent(token)) return added->id;
    return model_->tokenId(token);
}

// For a model entry this is the stored byte-level spelling, not the decoded bytes that
// tokenBytes() returns.
std::optional<std::string> Tokenizer::tokenText(std::int32_t id) const {
    if (const AddedToken* added = added_->byId(id)) return added->content;
    if (const std::string* text = model_->tokenText(id)) return *text;
    return std::nullopt;
}

bool Tokenizer::isAddedToken(std::int32_t id) const {
    return added_->byId(id) != nullptr;
}

// The result is an upper bound for ids, not a count, so gaps are included. With a model limit of
// 100 and added ids 40 and 102 it is 103.
std::size_t Tokenizer::vocabularySize() const {
    std::size_t size = model_->idLimit();
    for (const auto& token : added_->tokens())
        size = std::max(size, static_cast<std::size_t>(token.id) + 1);
    return size;
}

// Ids keep the order of their sources, configuration first. The configured eos string may resolve
// to an added or a model token, but the fixed markers count only as added tokens. A string that
// resolves to no id adds nothing.
std::vector<std::int32_t> Tokenizer::eosTokenIds() const {
    std::vector<std::int32_t> ids;
    auto add = [&](std::optional<std::int32_t> id) {
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    };
    for (std::int32_t id : configEosIds_)
        add(id);
    if (eosToken_) add(tokenId(*eosToken_));
    // End of turn and end of text of the Qwen and Hunyuan families.
    for (const char* marker :
         {"<|im_end|>", "<|endoftext|>", "<|eos|>", "<｜hy_place▁holder▁no▁2｜>"})
        if (const AddedToken* t = added_->byContent(marker)) add(t->id);
    return ids;
}

// Empty after fromFile(), since only fromFolder() fills the template and the bos and eos strings.
std::optional<std::string> Tokenizer::chatTemplateSource() const {
    return chatTemplate_;
}
std::optional<std::string> Tokenizer::bosToken() const {
    return bosToken_;
}
std::optional<std::string> Tokenizer::eosToken() const {
    return eosToken_;
}

} // namespace quillora::platform::llm
