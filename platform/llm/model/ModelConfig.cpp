/*
 * Turns a model folder's config.json into a ModelConfig, throwing ModelLoadError when a check
 * fails. fromFolder() reads and parses the text, and fromJson() does the checking through the
 * small typed readers in the anonymous namespace. model_type is resolved first because the rotary
 * base, tied-embedding and q/k norm defaults depend on it, and the head sizes are settled before
 * the rotary base is computed from them. Quantization comes last and fills a global setting plus
 * overrides, which forModule() later looks up by module path.
 */
#include "platform/llm/model/ModelConfig.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace quillora::platform::llm {

namespace {

[[noreturn]] void invalid(const std::string& what) {
    throw ModelLoadError("模型配置 config.json 无效：" + what);
}

int requireInt(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) invalid(std::string("缺少整数字段 ") + key);
    auto value = it->get<std::int64_t>();
    if (value <= 0 || value > (1 << 30)) invalid(std::string("字段 ") + key + " 超出范围");
    return static_cast<int>(value);
}

// An absent key and an explicit null both give nullopt, which lets the caller choose a default. A
// present but bad value still throws: 0 is an error, not a request for the default.
std::optional<int> optionalInt(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) invalid(std::string("字段 ") + key + " 不是整数");
    auto value = it->get<std::int64_t>();
    if (value <= 0 || value > (1 << 30)) invalid(std::string("字段 ") + key + " 超出范围");
    return static_cast<int>(value);
}

// Integers count as numbers here, so a theta written as 10000 works as well as 10000.0. Range
// checks are left to the caller.
double numberOr(const nlohmann::json& json, const char* key, double fallback) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return fallback;
    if (!it->is_number()) invalid(std::string("字段 ") + key + " 不是数字");
    return it->get<double>();
}

bool boolOr(const nlohmann::json& json, const char* key, bool fallback) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) invalid(std::string("字段 ") + key + " 不是布尔值");
    return it->get<bool>();
}

// Starts from the fallback and replaces only the keys present, so with a global of 64/4 an
// override of {"bits": 8} yields 64/8. The size and width checks run after the merge and so cover
// inherited values too. Any mode other than the string "affine" throws.
QuantizationParams parseParams(const nlohmann::json& json, const QuantizationParams& fallback,
                               const std::string& where) {
    QuantizationParams params = fallback;
    if (auto it = json.find("group_size"); it != json.end()) {
        if (!it->is_number_integer()) invalid(where + " 的 group_size 无效");
        params.groupSize = it->get<int>();
    }
    if (auto it = json.find("bits"); it != json.end()) {
        if (!it->is_number_integer()) invalid(where + " 的 bits 无效");
        params.bits = it->get<int>();
    }
    if (auto it = json.find("mode");
        it != json.end() && !(it->is_string() && it->get<std::string>() == "affine"))
        throw ModelLoadError("不支持的量化方式：" +
                             (it->is_string() ? it->get<std::string>() : it->dump()));
    if (params.groupSize != 32 && params.groupSize != 64 && params.groupSize != 128)
        throw ModelLoadError("不支持的量化分组大小：" + std::to_string(params.groupSize));
    if (params.bits != 4 && params.bits != 8 && params.bits != 2)
        throw ModelLoadError("不支持的量化位宽：" + std::to_string(params.bits));
    return params;
}

// Takes either one id or an array of ids. Other value types, and array elements that are not
// integers, are skipped without an error. Ids are appended without removing duplicates.
void appendIds(const nlohmann::json& value, std::vector<std::int32_t>& out) {
    if (value.is_number_integer()) {
        out.push_back(value.get<std::int32_t>());
    } else if (value.is_array()) {
        for (const auto& v : value)
            if (v.is_number_integer()) out.push_back(v.get<std::int32_t>());
    }
}

} // namespace

// An override that holds nullopt is returned as it is and does not fall through to the global
// parameters; that is how an unquantised module is told apart from an unlisted one. The path must
// match the key exactly.
std::optional<QuantizationParams> QuantizationConfig::forModule(const std::string& path) const {
    auto it = overrides.find(path);
    if (it != overrides.end()) return it->second;
    return global;
}

ModelConfig ModelConfig::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) invalid("不是 JSON 对象");
    ModelConfig config;
    auto typeIt = json.find("model_type");
    if (typeIt == json.end() || !typeIt->is_string()) invalid("缺少 model_type");
    config.modelType = typeIt->get<std::string>();
    if (config.modelType == "qwen2")
        config.architecture = Architecture::qwen2;
    else if (config.modelType == "qwen3")
        config.architecture = Architecture::qwen3;
    else if (config.modelType == "hunyuan_v1_dense")
        config.architecture = Architecture::hunyuanDense;
    else
        throw ModelLoadError("不支持的模型类型：" + config.modelType);

    config.hiddenSize = requireInt(json, "hidden_size");
    config.numLayers = requireInt(json, "num_hidden_layers");
    config.intermediateSize = requireInt(json, "intermediate_size");
    config.numHeads = requireInt(json, "num_attention_heads");
    // Without num_key_value_heads each query head gets its own key/value head.
    config.numKVHeads = optionalInt(json, "num_key_value_heads").value_or(config.numHeads);
    config.vocabSize = requireInt(json, "vocab_size");
    auto headDim = optionalInt(json, "head_dim");
    if (!headDim) headDim = optionalInt(json, "attention_head_dim");
    // The division is only a fallback: hidden size 1024 with 16 heads gives 64. An explicit
    // head_dim need not equal that quotient, so code must not assume numHeads * headDim ==
    // hiddenSize.
    if (!headDim) {
        if (config.hiddenSize % config.numHeads != 0)
            invalid("hidden_size 不能被 num_attention_heads 整除");
        headDim = config.hiddenSize / config.numHeads;
    }
    config.headDim = *headDim;
    // The rotary embedding rotates values in pairs, so an odd head width would leave one without a
    // partner.
    if (config.headDim % 2 != 0) invalid("head_dim 必须为偶数");
    // Query heads share key/value heads in equal groups: 14 heads with 2 key/value heads make
    // groups of 7. More key/value heads than query heads also fail here, since the remainder is
    // then numHeads itself.
    if (config.numHeads % config.numKVHeads != 0)
        invalid("num_attention_heads 不能被 num_key_value_heads 整除");
    config.rmsNormEps = static_cast<float>(numberOr(json, "rms_norm_eps", 1e-6));
    // Tested after the narrowing to float, so a tiny double that becomes 0 is caught. The negated
    // comparison rejects NaN as well.
    if (!(config.rmsNormEps > 0)) invalid("rms_norm_eps 必须为正数");
    config.maxPositionEmbeddings = optionalInt(json, "max_position_embeddings").value_or(32768);

    double theta =
        numberOr(json, "rope_theta",
                 config.architecture == Architecture::hunyuanDense ? 10000.0 : 1000000.0);
    if (!(theta > 1.0)) invalid("rope_theta 无效");
    config.ropeBase = theta;
    auto scaling = json.find("rope_scaling");
    if (config.architecture == Architecture::hunyuanDense) {
        // Static NTK scaling folded into the base; it does not depend on the sequence length.
        double alpha = 1.0;
        // Without a scaling object alpha stays 1, and the power below leaves theta unchanged.
        if (scaling != json.end() && scaling->is_object()) alpha = numberOr(*scaling, "alpha", 1.0);
        if (!(alpha > 0)) invalid("rope_scaling.alpha 无效");
        // With theta 10000, alpha 1000 and headDim 128 the exponent is 128/126, about 1.0159, and
        // the base becomes roughly 11.16 million.
        config.ropeBase =
            theta * std::pow(alpha, static_cast<double>(config.headDim) / (config.headDim - 2));
    } else if (scaling != json.end() && !scaling->is_null()) {
        // "type" wins over "rope_type" when both exist. A value that is not an object yields an
        // empty type, which is refused below with the raw JSON in the message.
        std::string type =
            scaling->is_object() ? scaling->value("type", scaling->value("rope_type", "")) : "";
        if (type != "default")
            throw ModelLoadError("不支持的旋转位置编码缩放方式：" +
                                 (type.empty() ? scaling->dump() : type));
    }

    // The default for tied embeddings differs by architecture, so a file that omits the key is
    // read differently for qwen3 than for the other two.
    switch (config.architecture) {
    case Architecture::qwen2:
        config.tieWordEmbeddings = boolOr(json, "tie_word_embeddings", true);
        break;
    case Architecture::qwen3:
        config.tieWordEmbeddings = boolOr(json, "tie_word_embeddings", false);
        break;
    case Architecture::hunyuanDense:
        config.tieWordEmbeddings = boolOr(json, "tie_word_embeddings", true);
        config.useQKNorm = boolOr(json, "use_qk_norm", true);
        if (boolOr(json, "attention_bias", false))
            throw ModelLoadError("不支持带注意力偏置的混元模型");
        break;
    }
    // Set regardless of the file: use_qk_norm is read for hunyuanDense alone, and qwen2 keeps the
    // default of false.
    if (config.architecture == Architecture::qwen3) config.useQKNorm = true;

    // Both keys feed one list, so ids from either end up side by side. The list stays empty when
    // neither key is present.
    if (auto it = json.find("eos_token_id"); it != json.end()) appendIds(*it, config.eosTokenIds);
    if (auto it = json.find("eod_token_id"); it != json.end()) appendIds(*it, config.eosTokenIds);

    if (auto q = json.find("quantization"); q != json.end() && !q->is_null()) {
        if (!q->is_object()) invalid("quantization 不是对象");
        QuantizationConfig quantization;
        // The global parameters sit beside the overrides in the same object. An empty object still
        // means quantised, with the struct defaults of 64 and 4.
        quantization.global = parseParams(*q, QuantizationParams{}, "quantization");
        for (auto it = q->begin(); it != q->end(); ++it) {
            // These three belong to the global parameters and must not be taken for module paths.
            // Among the remaining keys, false switches a module off, an object overrides it, and
            // other values are ignored.
            if (it.key() == "group_size" || it.key() == "bits" || it.key() == "mode") continue;
            if (it.value().is_boolean() && !it.value().get<bool>())
                quantization.overrides[it.key()] = std::nullopt;
            else if (it.value().is_object())
                quantization.overrides[it.key()] =
                    parseParams(it.value(), quantization.global, it.key());
        }
        config.quantization = std::move(quantization);
    }
    return config;
}

ModelConfig ModelConfig::fromFolder(const std::filesystem::path& folder) {
    const auto path = folder / "config.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelLoadError("模型文件夹中缺少 config.json");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ModelLoadError("无法读取模型文件：config.json");
    // Deep nesting fails here like any other malformed file: the messages below dump parts of
    // the document, and a dump recurses once per level.
    const nlohmann::json json = boundedjson::parse(std::move(text).str(), false);
    // A parse failure arrives as a discarded value, so it has to be tested before fromJson() looks
    // at the document.
    if (json.is_discarded()) invalid("JSON 无法解析");
    return fromJson(json);
}

} // namespace quillora::platform::llm
