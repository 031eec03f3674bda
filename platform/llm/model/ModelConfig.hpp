#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillora::platform::llm {

enum class Architecture { qwen2, qwen3, hunyuanDense };

// Group size and bit width of one quantised module.
struct QuantizationParams {
    int groupSize = 64;
    int bits = 4;
};

// The "quantization" entry: global parameters plus per-module overrides keyed by module path
// ("model.layers.0.mlp.down_proj"); an override of nullopt means that module is not quantised.
struct QuantizationConfig {
    QuantizationParams global;
    std::map<std::string, std::optional<QuantizationParams>> overrides;

    // The parameters for a module path; nullopt when the config says it is not quantised.
    std::optional<QuantizationParams> forModule(const std::string& path) const;
};

// The parts of config.json the forward pass needs, validated.
struct ModelConfig {
    std::string modelType;
    Architecture architecture = Architecture::qwen3;
    int hiddenSize = 0;
    int numLayers = 0;
    int intermediateSize = 0;
    int numHeads = 0;
    int numKVHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    float rmsNormEps = 1e-6f;
    // The rotary base actually used: rope_theta, raised by the NTK alpha for Hunyuan.
    double ropeBase = 10000.0;
    int maxPositionEmbeddings = 32768;
    bool tieWordEmbeddings = false;
    bool useQKNorm = false;
    std::vector<std::int32_t> eosTokenIds;
    std::optional<QuantizationConfig> quantization;

    // Throws ModelLoadError for a missing or inconsistent value or an unsupported model type.
    static ModelConfig fromJson(const nlohmann::json& json);
    // Reads folder/config.json.
    static ModelConfig fromFolder(const std::filesystem::path& folder);
};

} // namespace quillora::platform::llm
