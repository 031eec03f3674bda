/*
 * Builds a small model folder from a seed. writeTinyModel draws the tensors in memory from one
 * Random, either as floats that are stored plain or fitted by quantize, or straight as packed
 * nibbles through randomQuantized. It then cuts the list into shards, passes each to
 * writeSafetensors, and writes the index, config.json and, if asked, the tokenizer files. The
 * generator's state runs through the whole build, so the order of the draws decides the values.
 */
#include "tests/support/TinyModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

namespace quillora::test {

namespace {

// Holds the one stream of numbers behind the weights. Each draw advances it, so an added, removed
// or moved draw changes the values of the tensors drawn after it for the same seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [low, high), from the raw bits so every standard library draws the same.
    double uniform(double low, double high) {
        // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor 2^-53
        // brings them into [0, 1). The std distributions are avoided because the standard fixes
        // the output of mt19937_64 but not theirs.
        return low + (high - low) * (static_cast<double>(engine_() >> 11) * 0x1.0p-53);
    }
    std::uint64_t bits() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

// Copies the value in the host's byte order, so the little-endian layout of safetensors relies on
// a little-endian host. T must be trivially copyable.
template <class T> void append(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

const char* floatTypeName(TinyFloatType type) {
    switch (type) {
    case TinyFloatType::bf16:
        return "BF16";
    case TinyFloatType::f16:
        return "F16";
    case TinyFloatType::f32:
        return "F32";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "F32";
}

// Rounds to the storage type and back, so the fit below works with the stored values.
float roundTrip(float value, TinyFloatType type) {
    switch (type) {
    case TinyFloatType::bf16: {
        // A bf16 is the upper half of a 32-bit float, so shifting it back up with zero low bits
        // decodes it exactly.
        std::uint32_t word = static_cast<std::uint32_t>(floatToBF16(value)) << 16;
        float out;
        std::memcpy(&out, &word, 4);
        return out;
    }
    case TinyFloatType::f16: {
        // Exact inverse of floatToF16 for normal numbers, which is all the fit produces.
        std::uint16_t h = floatToF16(value);
        int exponent = (h >> 10) & 0x1F;
        int mantissa = h & 0x3FF;
        // Exponent 0 marks a subnormal, counted in steps of 2^-24. Otherwise the hidden bit 0x400
        // is put back and the bias removed: 1.0 is stored as 0x3C00, exponent 15 and mantissa 0,
        // giving 1024 * 2^-10 = 1.
        float magnitude = exponent == 0
                              ? std::ldexp(static_cast<float>(mantissa), -24)
                              : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
        return (h & 0x8000) ? -magnitude : magnitude;
    }
    case TinyFloatType::f32:
        return value;
    }
    return value;
}

void appendFloat(std::string& out, float value, TinyFloatType type) {
    switch (type) {
    case TinyFloatType::bf16:
        append(out, floatToBF16(value));
        break;
    case TinyFloatType::f16:
        append(out, floatToF16(value));
        break;
    case TinyFloatType::f32:
        append(out, value);
        break;
    }
}

RawTensor floatTensor(const std::string& name, const std::vector<float>& values,
                      std::vector<std::int64_t> shape, TinyFloatType type) {
    RawTensor t{name, floatTypeName(type), std::move(shape), {}};
    for (float v : values)
        appendFloat(t.bytes, v, type);
    return t;
}

// MLX's affine 4-bit fit per group: the edge of larger magnitude is represented exactly, then
// q = round((w - bias) / scale) clamped to 0..15. Columns 8w+j go to bits 4j of word w.
void quantize(const std::string& prefix, const std::vector<float>& w, int rows, int cols,
              int groupSize, TinyFloatType scaleType, std::vector<RawTensor>& out) {
    // The column count must be a multiple of both 8 and groupSize, as the divisions drop a
    // remainder. With 128 columns and groups of 64, a row takes 16 words, 2 scales and 2 biases.
    RawTensor weight{prefix + ".weight", "U32", {rows, cols / 8}, {}};
    RawTensor scales{prefix + ".scales", floatTypeName(scaleType), {rows, cols / groupSize}, {}};
    RawTensor biases{prefix + ".biases", floatTypeName(scaleType), {rows, cols / groupSize}, {}};
    std::vector<std::uint8_t> q(static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        const float* row = w.data() + static_cast<std::size_t>(r) * cols;
        for (int g = 0; g < cols / groupSize; ++g) {
            const float* group = row + g * groupSize;
            float lo = *std::min_element(group, group + groupSize);
            float hi = *std::max_element(group, group + groupSize);
            // The range is split into 15 steps between 16 levels. The floor keeps a group of equal
            // values from giving a zero scale, which the divisions below could not take.
            float scale = std::max((hi - lo) / 15.0f, 1e-7f);
            bool lowSide = std::fabs(lo) > std::fabs(hi);
            // The level q = 0 stands for the edge, so the scale has to point from there to the
            // other end: upwards from lo, downwards from hi.
            if (!lowSide) scale = -scale;
            float edge = lowSide ? lo : hi;
            float q0 = std::round(edge / scale);
            float bias = 0;
            // Stretching the scale so that the edge is a whole number of steps from zero makes 0.0
            // a level too when the group spans it. For lo = -0.3 and hi = 0.45 the scale is -0.05
            // and q0 is -9, so 0.45 becomes 0, 0.0 becomes 9 and -0.3 becomes 15. When q0 is 0, as
            // in a group of zeros, the bias stays 0 and the division is skipped.
            if (q0 != 0) {
                scale = edge / q0;
                bias = edge;
            }
            // A reader computes scale * q + bias from the stored numbers, so both are rounded
            // before the levels are chosen. Fitting against the unrounded values could pick a
            // neighbouring level.
            scale = roundTrip(scale, scaleType);
            bias = roundTrip(bias, scaleType);
            appendFloat(scales.bytes, scale, scaleType);
            appendFloat(biases.bytes, bias, scaleType);
            for (int c = 0; c < groupSize; ++c)
                q[g * groupSize + c] = static_cast<std::uint8_t>(
                    std::clamp(std::round((group[c] - bias) / scale), 0.0f, 15.0f));
        }
        // Column 0 goes to the lowest nibble: the levels 1, 2, 3, 4, 5, 6, 7, 8 pack to
        // 0x87654321.
        for (int word = 0; word < cols / 8; ++word) {
            std::uint32_t packed = 0;
            for (int j = 0; j < 8; ++j)
                packed |= static_cast<std::uint32_t>(q[word * 8 + j]) << (4 * j);
            append(weight.bytes, packed);
        }
    }
    out.push_back(std::move(weight));
    out.push_back(std::move(scales));
    out.push_back(std::move(biases));
}

// Nibbles, scales and biases drawn directly: same format, no fit. Weights centred on zero.
void randomQuantized(const std::string& prefix, int rows, int cols, int groupSize,
                     TinyFloatType scaleType, float magnitude, Random& random,
                     std::vector<RawTensor>& out) {
    RawTensor weight{prefix + ".weight", "U32", {rows, cols / 8}, {}};
    RawTensor scales{prefix + ".scales", floatTypeName(scaleType), {rows, cols / groupSize}, {}};
    RawTensor biases{prefix + ".biases", floatTypeName(scaleType), {rows, cols / groupSize}, {}};
    const std::size_t words = static_cast<std::size_t>(rows) * cols / 8;
    weight.bytes.resize(words * 4);
    // Each 64-bit draw fills two words. With an odd word count the last copy is cut to 4 bytes so
    // that it stays inside the buffer.
    for (std::size_t i = 0; i < words; i += 2) {
        std::uint64_t b = random.bits();
        std::memcpy(weight.bytes.data() + i * 4, &b, std::min<std::size_t>(8, (words - i) * 4));
    }
    const std::size_t groups = static_cast<std::size_t>(rows) * (cols / groupSize);
    for (std::size_t i = 0; i < groups; ++i) {
        // The nibbles 0..15 are centred on 7.5, so a bias of -7.5 * scale spreads the weights
        // evenly about zero. With magnitude 1.5 the scale lies around 0.1 to 0.3; at 0.1 the
        // weights run from -0.75 to 0.75.
        float scale = static_cast<float>(random.uniform(0.5, 1.5)) * magnitude / 7.5f;
        appendFloat(scales.bytes, scale, scaleType);
        appendFloat(biases.bytes, -7.5f * scale, scaleType);
    }
    out.push_back(std::move(weight));
    out.push_back(std::move(scales));
    out.push_back(std::move(biases));
}

// Encodes one to three bytes, which covers code points up to U+FFFF; byteAlphabet goes no higher
// than U+0143. U+0100, for example, becomes C4 80.
std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The byte-level alphabet: printable bytes keep their code point, the other 68 map to U+0100.. .
std::vector<std::string> byteAlphabet() {
    std::vector<std::string> out(256);
    int next = 0;
    for (int b = 0; b < 256; ++b) {
        bool keeps =
            (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        // The counter advances only for remapped bytes, so they take consecutive code points in
        // byte order. Bytes 0x00 to 0x20 come first, which puts the space at U+0120. Kept bytes
        // stay below U+0100, so no two entries collide.
        out[b] = utf8(keeps ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + next++));
    }
    return out;
}

// The order of the alternatives matters. A word takes one leading non-letter with it, and
// \s+(?!\S) gives back the last blank of a run, so "in  the" splits into "in", " " and " the", and
// the merges for " the" can apply. Digits are split one by one.
const char* kSplitPattern = "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| "
                            "?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// The doubled backslashes leave \n escapes in the template text, which Jinja turns into line
// breaks. With enable_thinking set to false the prompt ends in an already closed think block.
const char* kChatTemplate =
    "{%- for message in messages %}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}"
    "{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}"
    "{{- '<think>\\n\\n</think>\\n\\n' }}"
    "{%- endif %}"
    "{%- endif %}";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open also sets the stream's fail state, so this one check covers both the open and
    // the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Ids are handed out in three runs: 0 to 255 for the bytes, each with its own value as id, 256 to
// 260 for the merges and 261 to 265 for the added tokens. The constants in TinyTokenizerIds repeat
// the last run, so a new merge shifts them.
void writeTokenizer(const std::filesystem::path& folder, bool mergesAsPairs) {
    const auto alphabet = byteAlphabet();
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (int b = 0; b < 256; ++b)
        vocab[alphabet[b]] = b;
    const std::string space = alphabet[' '];
    // The position in the list is the merge priority, and the third entry needs the results of the
    // first two: " the" goes from four symbols to " t" + "he" and then to the single id 258. The
    // space is written in its mapped form, so the blank in the "a b" style can only be the
    // separator.
    const std::vector<std::pair<std::string, std::string>> merges = {
        {space, "t"}, {"h", "e"}, {space + "t", "he"}, {"i", "n"}, {"e", "r"}};
    int id = 256;
    nlohmann::ordered_json mergeList = nlohmann::ordered_json::array();
    for (const auto& [a, b] : merges) {
        vocab[a + b] = id++;
        if (mergesAsPairs)
            mergeList.push_back(nlohmann::ordered_json::array({a, b}));
        else
            mergeList.push_back(a + " " + b);
    }
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    const std::vector<std::pair<std::string, bool>> addedTokens = {{"<|endoftext|>", true},
                                                                   {"<|im_start|>", true},
                                                                   {"<|im_end|>", true},
                                                                   {"<think>", false},
                                                                   {"</think>", false}};
    for (const auto& [content, special] : addedTokens)
        added.push_back({{"id", id++},
                         {"content", content},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", special}});
    // 256 bytes, 5 merges and 5 added tokens make 266. A change to either list without its
    // constants stops here, before config.json could name a wrong end token.
    if (id != TinyTokenizerIds::vocabularySize)
        throw std::logic_error("tiny tokenizer ids drifted");

    // The ordered JSON type keeps the vocabulary in id order in the file. The ByteLevel step has
    // use_regex off because the Split step before it has already cut the text; it only maps bytes
    // to the alphabet.
    nlohmann::ordered_json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers", nlohmann::ordered_json::array({{{"type", "Split"},
                                                            {"pattern", {{"Regex", kSplitPattern}}},
                                                            {"behavior", "Isolated"},
                                                            {"invert", false}},
                                                           {{"type", "ByteLevel"},
                                                            {"add_prefix_space", false},
                                                            {"trim_offsets", false},
                                                            {"use_regex", false}}})}}},
        {"post_processor",
         {{"type", "ByteLevel"},
          {"add_prefix_space", false},
          {"trim_offsets", false},
          {"use_regex", false}}},
        {"decoder",
         {{"type", "ByteLevel"},
          {"add_prefix_space", false},
          {"trim_offsets", false},
          {"use_regex", false}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergeList}}}};
    writeText(folder / "tokenizer.json", tokenizer.dump(2));

    nlohmann::ordered_json config = {{"add_bos_token", false},
                                     {"bos_token", nullptr},
                                     {"eos_token", "<|im_end|>"},
                                     {"pad_token", "<|endoftext|>"},
                                     {"clean_up_tokenization_spaces", false},
                                     {"model_max_length", 4096},
                                     {"tokenizer_class", "Qwen2Tokenizer"},
                                     {"chat_template", kChatTemplate}};
    writeText(folder / "tokenizer_config.json", config.dump(2));
}

} // namespace

std::uint16_t floatToBF16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Filtered out first because the rounding below could carry a NaN into the sign bit, and
    // dropping the low bits could leave infinity. Setting 0x40 keeps the mantissa non-zero.
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
        return static_cast<std::uint16_t>((bits >> 16) | 0x40); // NaN stays NaN
    // The tie 0x3F808000 has an even upper half and drops to 0x3F80, while 0x3F818000 has an odd
    // one and rises to 0x3F82. A carry out of the mantissa raises the exponent correctly, up to
    // infinity.
    bits += 0x7FFFu + ((bits >> 16) & 1u);                      // round to nearest, ties to even
    return static_cast<std::uint16_t>(bits >> 16);
}

std::uint16_t floatToF16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) return sign | 0x7E00u;
    // This is 65520, halfway between the largest half, 65504, and 65536; the tie goes to infinity.
    if (magnitude >= 0x477FF000u) return sign | 0x7C00u; // rounds to infinity
    if (magnitude < 0x38800000u) {
        // Subnormal half: value / 2^-24 rounded to nearest even.
        float f;
        std::uint32_t m = magnitude;
        std::memcpy(&f, &m, 4);
        // nearbyint follows the current rounding mode, which is ties to even by default. A result
        // of 1024 is still right, as 0x400 is the encoding of the smallest normal half.
        float scaled = std::nearbyint(f * 16777216.0f);
        return sign | static_cast<std::uint16_t>(scaled);
    }
    std::uint32_t rounded = magnitude + 0xFFFu + ((magnitude >> 13) & 1u);
    // Subtracting 112 from the exponent field changes the bias from 127 to 15, and the shift drops
    // the 13 surplus mantissa bits: 0x3F800000 ends as 0x3C00.
    return sign | static_cast<std::uint16_t>((rounded - 0x38000000u) >> 13);
}

void writeSafetensors(const std::filesystem::path& path, const std::vector<RawTensor>& tensors,
                      std::uint64_t seed) {
    std::vector<std::size_t> order(tensors.size());
    std::iota(order.begin(), order.end(), 0);
    // The standard does not fix how std::shuffle uses the generator, so the order for a seed may
    // differ between standard libraries. Find tensors through data_offsets, not by an expected
    // position.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));

    nlohmann::json header = nlohmann::json::object(); // keys come out sorted, as MLX's do
    header["__metadata__"] = {{"format", "mlx"}};
    std::uint64_t offset = 0;
    // Offsets count from the start of the data area, with the end exclusive: tensors of 100 and 40
    // bytes get [0, 100] and [100, 140]. The write loop below must walk the same order. Names must
    // be unique, since a repeated one would replace the earlier header entry.
    for (std::size_t index : order) {
        const auto& t = tensors[index];
        header[t.name] = {{"dtype", t.dtype},
                          {"shape", t.shape},
                          {"data_offsets", {offset, offset + t.bytes.size()}}};
        offset += t.bytes.size();
    }
    std::string text = header.dump();
    // Never a multiple of 8, so the data buffer and most tensors start unaligned.
    text.append(1 + seed % 3, ' ');
    // Trailing spaces are valid JSON, and the stored length counts them. One more space turns a
    // length of 504 into 505, so the data, which starts 8 bytes after the prefix plus that length,
    // is off an 8-byte boundary.
    if (text.size() % 8 == 0) text += ' ';

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string prefix;
    append(prefix, static_cast<std::uint64_t>(text.size()));
    out.write(prefix.data(), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (std::size_t index : order)
        out.write(tensors[index].bytes.data(),
                  static_cast<std::streamsize>(tensors[index].bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TinyModelFolder writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& o) {
    std::filesystem::create_directories(folder);
    Random random(o.seed);
    // An explicit option wins over the default for the type.
    const bool tied = o.tieWordEmbeddings.value_or(o.type != TinyModelType::qwen2);
    const int qDim = o.heads * o.headDim;
    const int kvDim = o.kvHeads * o.headDim;
    std::vector<RawTensor> tensors;

    // A module named in unquantizedModules skips both packed forms and is stored as plain floats
    // in scaleType. Rows are outputs and columns inputs, so the input sizes must divide by the
    // group size when packed.
    auto matrix = [&](const std::string& prefix, int rows, int cols, float magnitude) {
        if (o.randomPackedWeights && !o.unquantizedModules.count(prefix)) {
            randomQuantized(prefix, rows, cols, o.groupSize, o.scaleType, magnitude, random,
                            tensors);
            return;
        }
        std::vector<float> w(static_cast<std::size_t>(rows) * cols);
        for (auto& v : w)
            v = static_cast<float>(random.uniform(-magnitude, magnitude));
        if (!o.quantized || o.unquantizedModules.count(prefix))
            tensors.push_back(floatTensor(prefix + ".weight", w, {rows, cols}, o.scaleType));
        else
            quantize(prefix, w, rows, cols, o.groupSize, o.scaleType, tensors);
    };
    auto vector = [&](const std::string& name, int size, double low, double high) {
        std::vector<float> v(static_cast<std::size_t>(size));
        for (auto& x : v)
            x = static_cast<float>(random.uniform(low, high));
        tensors.push_back(floatTensor(name, v, {size}, o.scaleType));
    };
    // Uniform bounds giving unit-variance outputs for unit-variance inputs.
    auto fanIn = [](int in) { return static_cast<float>(std::sqrt(3.0 / in)); };

    // The calls from here on fix the draws, the order of tensorNames and the shard contents all at
    // once.
    matrix("model.embed_tokens", o.vocabSize, o.hiddenSize, 1.0f);
    // A uniform bound m has variance m^2 / 3, so 128 inputs need sqrt(3 / 128), about 0.153. Four
    // times that gives logits a standard deviation near 4 for unit-variance inputs.
    if (!tied) matrix("lm_head", o.vocabSize, o.hiddenSize, fanIn(o.hiddenSize) * 4);
    vector("model.norm.weight", o.hiddenSize, 0.8, 1.2);
    for (int i = 0; i < o.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        vector(p + "input_layernorm.weight", o.hiddenSize, 0.8, 1.2);
        vector(p + "post_attention_layernorm.weight", o.hiddenSize, 0.8, 1.2);
        matrix(p + "self_attn.q_proj", qDim, o.hiddenSize, fanIn(o.hiddenSize));
        matrix(p + "self_attn.k_proj", kvDim, o.hiddenSize, fanIn(o.hiddenSize));
        matrix(p + "self_attn.v_proj", kvDim, o.hiddenSize, fanIn(o.hiddenSize));
        matrix(p + "self_attn.o_proj", o.hiddenSize, qDim, fanIn(qDim));
        matrix(p + "mlp.gate_proj", o.intermediateSize, o.hiddenSize, fanIn(o.hiddenSize));
        matrix(p + "mlp.up_proj", o.intermediateSize, o.hiddenSize, fanIn(o.hiddenSize));
        matrix(p + "mlp.down_proj", o.hiddenSize, o.intermediateSize, fanIn(o.intermediateSize));
        // The qwen3 and Hunyuan branches draw the same sizes and ranges, so with otherwise equal
        // options one seed gives both the same values under different names.
        switch (o.type) {
        case TinyModelType::qwen2:
            vector(p + "self_attn.q_proj.bias", qDim, -0.5, 0.5);
            vector(p + "self_attn.k_proj.bias", kvDim, -0.5, 0.5);
            vector(p + "self_attn.v_proj.bias", kvDim, -0.5, 0.5);
            break;
        case TinyModelType::qwen3:
            vector(p + "self_attn.q_norm.weight", o.headDim, 0.5, 1.5);
            vector(p + "self_attn.k_norm.weight", o.headDim, 0.5, 1.5);
            break;
        case TinyModelType::hunyuanDense:
            vector(p + "self_attn.query_layernorm.weight", o.headDim, 0.5, 1.5);
            vector(p + "self_attn.key_layernorm.weight", o.headDim, 0.5, 1.5);
            break;
        }
    }

    TinyModelFolder result;
    result.folder = folder;
    // Collected before the shard loop moves the tensors away.
    for (const auto& t : tensors)
        result.tensorNames.push_back(t.name);

    // Shards: consecutive runs of tensors, as mlx-lm's make_shards cuts them.
    const int shards = std::max(1, o.shards);
    nlohmann::json weightMap = nlohmann::json::object();
    std::uint64_t totalSize = 0;
    // Rounded up, so the last shards may be short or empty; an empty one is still written. The
    // default model has 54 tensors, and 4 shards get 14, 14, 14 and 12. The cut ignores modules:
    // layer 0's v_proj.biases then opens the second shard, apart from its weight and scales.
    const std::size_t perShard = (tensors.size() + shards - 1) / shards;
    for (int s = 0; s < shards; ++s) {
        char name[64];
        if (shards == 1)
            std::snprintf(name, sizeof name, "model.safetensors");
        else
            std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", s + 1, shards);
        std::vector<RawTensor> part;
        for (std::size_t i = s * perShard; i < std::min(tensors.size(), (s + 1) * perShard); ++i) {
            // The name and size must be read before the move below empties the tensor.
            weightMap[tensors[i].name] = name;
            totalSize += tensors[i].bytes.size();
            part.push_back(std::move(tensors[i]));
        }
        // Adding the shard number gives each file its own shuffle seed and header padding.
        writeSafetensors(folder / name, part, o.seed + s);
        result.weightFiles.push_back(folder / name);
    }
    nlohmann::json index = {{"metadata", {{"total_size", totalSize}}}, {"weight_map", weightMap}};
    writeText(folder / "model.safetensors.index.json", index.dump(4));

    nlohmann::json quantization = {{"group_size", o.groupSize}, {"bits", 4}};
    for (const auto& module : o.unquantizedModules)
        quantization[module] = false;
    // vocab_size should be at least TinyTokenizerIds::vocabularySize, or some token ids have no
    // embedding row.
    nlohmann::json config = {
        {"hidden_size", o.hiddenSize},
        {"intermediate_size", o.intermediateSize},
        {"num_hidden_layers", o.layers},
        {"num_attention_heads", o.heads},
        {"num_key_value_heads", o.kvHeads},
        {"rms_norm_eps", 1e-6},
        {"vocab_size", o.vocabSize},
        {"max_position_embeddings", 4096},
        {"tie_word_embeddings", tied},
        {"eos_token_id", TinyTokenizerIds::imEnd},
        {"bos_token_id", TinyTokenizerIds::endOfText},
        {"torch_dtype", "bfloat16"},
    };
    if (o.quantized) {
        config["quantization"] = quantization;
        config["quantization_config"] = quantization;
    }
    switch (o.type) {
    case TinyModelType::qwen2:
        config["model_type"] = "qwen2";
        config["architectures"] = {"Qwen2ForCausalLM"};
        config["rope_theta"] = 1000000.0;
        config["sliding_window"] = 4096;
        config["use_sliding_window"] = false;
        // Written only when it differs from hidden size / heads, which is what a reader falls back
        // to; the defaults give 128 / 4 = 32 and leave it out.
        if (o.headDim * o.heads != o.hiddenSize) config["head_dim"] = o.headDim;
        break;
    case TinyModelType::qwen3:
        config["model_type"] = "qwen3";
        config["architectures"] = {"Qwen3ForCausalLM"};
        config["rope_theta"] = 1000000.0;
        config["head_dim"] = o.headDim;
        config["rope_scaling"] = nullptr;
        break;
    case TinyModelType::hunyuanDense:
        config["model_type"] = "hunyuan_v1_dense";
        config["architectures"] = {"HunYuanDenseV1ForCausalLM"};
        config["rope_theta"] = 10000.0;
        config["head_dim"] = o.headDim;
        config["use_qk_norm"] = true;
        config["attention_bias"] = false;
        // Replaces the 1e-6 set in the shared part above, so this switch has to run after it.
        config["rms_norm_eps"] = 1e-5;
        config["rope_scaling"] = {
            {"alpha", o.ropeAlpha}, {"beta_fast", 32},       {"beta_slow", 1},   {"factor", 1.0},
            {"mscale", 1.0},        {"mscale_all_dim", 1.0}, {"type", "dynamic"}};
        break;
    }
    writeText(folder / "config.json", config.dump(2));
    if (o.writeTokenizer) writeTokenizer(folder, o.mergesAsPairs);
    return result;
}

} // namespace quillora::test
