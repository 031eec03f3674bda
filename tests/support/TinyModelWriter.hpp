#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillora::test {

// Writes a small random-weight model folder byte for byte in the layout of the hub's
// mlx-community 4-bit checkpoints: config.json with its "quantization" entry, 4-bit affine
// weights packed into U32 words, 16-bit scales and biases, written without alignment padding
// and with the data in a different order than the (sorted) header keys, optionally split into
// shards with model.safetensors.index.json; plus a byte-level BPE tokenizer.json and a
// tokenizer_config.json carrying a small chat template. Deterministic from the seed.
enum class TinyModelType { qwen2, qwen3, hunyuanDense };
enum class TinyFloatType { bf16, f16, f32 };

struct TinyModelOptions {
    TinyModelType type = TinyModelType::qwen3;
    int hiddenSize = 128;
    int intermediateSize = 256;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 32;
    // Embedding rows; more than the tokenizer's vocabulary, as in the real models.
    int vocabSize = 320;
    // Default: untied for qwen2, tied for the others.
    std::optional<bool> tieWordEmbeddings;
    TinyFloatType scaleType = TinyFloatType::bf16;
    int groupSize = 64;
    int shards = 1;
    std::uint64_t seed = 1;
    // Module paths (e.g. "model.layers.0.mlp.down_proj") written as plain float matrices, with a
    // `false` override in the quantization entry.
    std::set<std::string> unquantizedModules;
    // False writes every matrix as plain floats and no quantization entry.
    bool quantized = true;
    // Hunyuan's rope_scaling alpha.
    double ropeAlpha = 1000.0;
    bool writeTokenizer = true;
    // Pairs ["a", "b"] instead of the older "a b" strings.
    bool mergesAsPairs = false;
    // Pre-encoded weights skip the float draw and the affine fit (fast, for large benchmark
    // models): every nibble, scale and bias is drawn directly.
    bool randomPackedWeights = false;
};

// Ids of the tiny tokenizer.
struct TinyTokenizerIds {
    static constexpr std::int32_t endOfText = 261;
    static constexpr std::int32_t imStart = 262;
    static constexpr std::int32_t imEnd = 263;
    static constexpr std::int32_t thinkOpen = 264;
    static constexpr std::int32_t thinkClose = 265;
    // One past the highest id.
    static constexpr std::int32_t vocabularySize = 266;
};

struct TinyModelFolder {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> weightFiles;
    std::vector<std::string> tensorNames;
};

TinyModelFolder writeTinyModel(const std::filesystem::path& folder,
                               const TinyModelOptions& options);

// One tensor for writeSafetensors: dtype as the format names it ("U32", "BF16", ...).
struct RawTensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};

// Writes a .safetensors file the way MLX does: sorted keys, {"format": "mlx"} metadata, no
// padding to alignment (the header is padded with 1-3 spaces so its length is never a multiple
// of 8), data in an order shuffled by `seed`.
void writeSafetensors(const std::filesystem::path& path, const std::vector<RawTensor>& tensors,
                      std::uint64_t seed);

std::uint16_t floatToBF16(float value);
std::uint16_t floatToF16(float value);

} // namespace quillora::test
