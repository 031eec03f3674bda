/*
 * Turns a model folder and a token sequence into logits in two stages. Construction parses
 * config.json, gathers the raw bytes of the tensors into one map by name and unpacks just the
 * embedding and the output head. Each logits() call then unpacks one layer's matrices at a time,
 * runs attention and the gated feed-forward over all positions, and projects the last position
 * onto the vocabulary. Calls share the loaded data but do not change it, so their order does not
 * matter. The model_type string decides where the families differ: biases, head norms and the
 * rotation base.
 */
#pragma once

// A plain double-precision transformer read straight from a model folder by its own small
// safetensors reader: the independent yardstick for the runtime's quantised forward pass. It
// shares no code with the runtime and recomputes the whole sequence for every call (no cache).

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::test::reference {

// Matrices are stored row by row: element (r, c) is values[r * cols + c].
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<double> values; // dequantised for quantised matrices
};

inline double half(std::uint16_t h, bool brain) {
    if (brain) {
        // This format is the upper half of a 32-bit float, so shifting restores it exactly: 0x3F80
        // becomes 0x3F800000, which is 1.0.
        std::uint32_t w = static_cast<std::uint32_t>(h) << 16;
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // Five exponent bits and ten mantissa bits. 0x3C00 has exponent 15 and mantissa 0, giving 1024
    // * 2^-10 = 1. Exponent 0 marks subnormals, which lack the implicit 1024, so 0x0001 is 2^-24.
    int exponent = (h >> 10) & 0x1F;
    int mantissa = h & 0x3FF;
    double magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) ? -magnitude : magnitude;
}

// name -> (dtype, shape, raw bytes) of every model*.safetensors in the folder.
struct RawEntry {
    std::string dtype;
    // For a packed matrix the last dimension counts 32-bit words, not columns.
    std::vector<std::int64_t> shape;
    std::string bytes;
};

// All shards end up in one map, so later code need not know which file held a tensor. If a name
// occurs twice, the file visited last wins.
inline std::map<std::string, RawEntry> readFolder(const std::filesystem::path& folder) {
    std::map<std::string, RawEntry> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // The shard index also starts with "model", but its extension is .json, so it is skipped.
        if (name.rfind("model", 0) != 0 || entry.path().extension() != ".safetensors") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        std::uint64_t n;
        std::memcpy(&n, file.data(), 8);
        auto header = nlohmann::json::parse(file.substr(8, n));
        for (auto it = header.begin(); it != header.end(); ++it) {
            if (it.key() == "__metadata__") continue;
            auto begin = it.value()["data_offsets"][0].get<std::size_t>();
            auto end = it.value()["data_offsets"][1].get<std::size_t>();
            // Offsets count from the end of the header. With n = 100 and offsets {16, 48}, the 32
            // bytes starting at file position 124 are copied.
            out[it.key()] = {it.value()["dtype"],
                             it.value()["shape"].get<std::vector<std::int64_t>>(),
                             file.substr(8 + n + begin, end - begin)};
        }
    }
    return out;
}

// A dtype other than F32 is read as two-byte values, so packed U32 weights must go through
// matrix() instead. The memcpy calls are needed because tensor bytes may start at any alignment.
inline std::vector<double> floats(const RawEntry& e) {
    std::vector<double> v;
    if (e.dtype == "F32") {
        for (std::size_t i = 0; i < e.bytes.size(); i += 4) {
            float f;
            std::memcpy(&f, e.bytes.data() + i, 4);
            v.push_back(f);
        }
        return v;
    }
    for (std::size_t i = 0; i < e.bytes.size(); i += 2) {
        std::uint16_t h;
        std::memcpy(&h, e.bytes.data() + i, 2);
        v.push_back(half(h, e.dtype == "BF16"));
    }
    return v;
}

// w[r][c] = scale[r][c/g] * nibble + bias[r][c/g]; byte k of a row: column 2k low, 2k+1 high.
inline Tensor matrix(const std::map<std::string, RawEntry>& raw, const std::string& prefix) {
    const auto& w = raw.at(prefix + ".weight");
    // The presence of scales is what marks a matrix as quantised; without them the weight is taken
    // as plain floats. A missing weight throws from at().
    if (!raw.count(prefix + ".scales")) return {w.shape, floats(w)};
    auto scales = floats(raw.at(prefix + ".scales"));
    auto biases = floats(raw.at(prefix + ".biases"));
    const std::int64_t rows = w.shape[0];
    // Each 32-bit word packs eight 4-bit columns. A weight of shape {64, 16} has 128 columns; with
    // scales of shape {64, 2} a group is 64 columns wide, so column 70 uses the second scale and
    // bias of its row.
    const std::int64_t cols = w.shape[1] * 8;
    const std::int64_t groups = raw.at(prefix + ".scales").shape[1];
    const std::int64_t groupSize = cols / groups;
    Tensor t{{rows, cols}, std::vector<double>(rows * cols)};
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
            // A row takes cols / 2 bytes: with 128 columns, row 1 column 5 is in byte 66, high
            // half. The unsigned cast matters, since a negative char would give a negative value
            // after the shift.
            auto byte = static_cast<std::uint8_t>(w.bytes[r * cols / 2 + c / 2]);
            int q = (c % 2 == 0) ? (byte & 0xF) : (byte >> 4);
            t.values[r * cols + c] =
                scales[r * groups + c / groupSize] * q + biases[r * groups + c / groupSize];
        }
    return t;
}

// The folder is read only during construction and can be deleted afterwards.
class Model {
public:
    explicit Model(const std::filesystem::path& folder) {
        std::ifstream in(folder / "config.json");
        config_ = nlohmann::json::parse(in);
        type_ = config_["model_type"];
        hidden_ = config_["hidden_size"];
        layers_ = config_["num_hidden_layers"];
        heads_ = config_["num_attention_heads"];
        kvHeads_ = config_["num_key_value_heads"];
        headDim_ = config_.contains("head_dim") ? config_["head_dim"].get<int>() : hidden_ / heads_;
        eps_ = config_["rms_norm_eps"];
        base_ = config_["rope_theta"];
        // Must come after headDim_ is set, since the exponent depends on it. Other families use
        // rope_theta as it is.
        if (type_ == "hunyuan_v1_dense")
            base_ *= std::pow(config_["rope_scaling"]["alpha"].get<double>(),
                              headDim_ / (headDim_ - 2.0));
        raw_ = readFolder(folder);
        embed_ = matrix(raw_, "model.embed_tokens");
        // The flag must be present: a missing one throws here and no default is assumed. When
        // tied, the head is a copy of the embedding, whose vocabulary-by-hidden shape already fits
        // the final product.
        head_ = config_["tie_word_embeddings"].get<bool>() ? embed_ : matrix(raw_, "lm_head");
    }

    int vocab() const { return static_cast<int>(embed_.shape[0]); }

    // Logits after the last token of `tokens`, recomputed from scratch.
    std::vector<double> logits(const std::vector<std::int32_t>& tokens) const {
        // Needs at least one token, because the result is read from position n - 1, and each id
        // must lie in 0..vocab() - 1, because it selects an embedding row without a check.
        const int n = static_cast<int>(tokens.size());
        std::vector<std::vector<double>> x(n);
        for (int t = 0; t < n; ++t)
            x[t].assign(embed_.values.begin() + tokens[t] * hidden_,
                        embed_.values.begin() + (tokens[t] + 1) * hidden_);
        // Unpacking inside the loop keeps one layer in doubles at a time, at the price of
        // repeating the work in each call.
        for (int l = 0; l < layers_; ++l) {
            const std::string p = "model.layers." + std::to_string(l) + ".";
            auto wq = matrix(raw_, p + "self_attn.q_proj"),
                 wk = matrix(raw_, p + "self_attn.k_proj"),
                 wv = matrix(raw_, p + "self_attn.v_proj"),
                 wo = matrix(raw_, p + "self_attn.o_proj");
            auto wg = matrix(raw_, p + "mlp.gate_proj"), wu = matrix(raw_, p + "mlp.up_proj"),
                 wd = matrix(raw_, p + "mlp.down_proj");
            auto n1 = floats(raw_.at(p + "input_layernorm.weight"));
            auto n2 = floats(raw_.at(p + "post_attention_layernorm.weight"));
            std::vector<std::vector<double>> q(n), k(n), v(n);
            for (int t = 0; t < n; ++t) {
                auto a = norm(x[t], n1);
                q[t] = mul(wq, a);
                k[t] = mul(wk, a);
                v[t] = mul(wv, a);
                if (type_ == "qwen2") {
                    add(q[t], floats(raw_.at(p + "self_attn.q_proj.bias")));
                    add(k[t], floats(raw_.at(p + "self_attn.k_proj.bias")));
                    add(v[t], floats(raw_.at(p + "self_attn.v_proj.bias")));
                }
                // The place of the head norm relative to the rotation matters: its weights differ
                // per dimension, while the rotation mixes dimensions in pairs, so swapping the two
                // changes the result. This family normalises before, the one below after.
                if (type_ == "qwen3") {
                    headNorm(q[t], floats(raw_.at(p + "self_attn.q_norm.weight")));
                    headNorm(k[t], floats(raw_.at(p + "self_attn.k_norm.weight")));
                }
                rotate(q[t], t);
                rotate(k[t], t);
                if (type_ == "hunyuan_v1_dense") {
                    headNorm(q[t], floats(raw_.at(p + "self_attn.query_layernorm.weight")));
                    headNorm(k[t], floats(raw_.at(p + "self_attn.key_layernorm.weight")));
                }
            }
            for (int t = 0; t < n; ++t) {
                std::vector<double> out(heads_ * headDim_, 0.0);
                for (int h = 0; h < heads_; ++h) {
                    // Consecutive query heads share one key/value head: with 14 heads and 2
                    // key/value heads, heads 0..6 use 0 and 7..13 use 1. The division must come
                    // out even.
                    const int g = h / (heads_ / kvHeads_);
                    std::vector<double> s(t + 1);
                    double top = -1e300;
                    // Stopping at t is the causal mask: a position never sees a later one.
                    for (int j = 0; j <= t; ++j) {
                        double d = 0;
                        for (int i = 0; i < headDim_; ++i)
                            d += q[t][h * headDim_ + i] * k[j][g * headDim_ + i];
                        s[j] = d / std::sqrt(static_cast<double>(headDim_));
                        top = std::max(top, s[j]);
                    }
                    double sum = 0;
                    // Subtracting the maximum makes the largest term exactly 1, so exp cannot
                    // overflow and the sum is at least 1. The factor cancels in the division. Each
                    // score is replaced by its exponential on the way.
                    for (auto& e : s)
                        sum += (e = std::exp(e - top));
                    for (int j = 0; j <= t; ++j)
                        for (int i = 0; i < headDim_; ++i)
                            out[h * headDim_ + i] += s[j] / sum * v[j][g * headDim_ + i];
                }
                // Updating x in place is harmless to later positions, since they read q, k and v,
                // all computed above.
                add(x[t], mul(wo, out));
            }
            for (int t = 0; t < n; ++t) {
                auto m = norm(x[t], n2);
                auto gate = mul(wg, m), up = mul(wu, m);
                // The gate passes through g / (1 + exp(-g)) before scaling the other branch: g = 2
                // becomes about 1.76.
                for (std::size_t i = 0; i < gate.size(); ++i)
                    gate[i] = gate[i] / (1 + std::exp(-gate[i])) * up[i];
                add(x[t], mul(wd, gate));
            }
        }
        return mul(head_, norm(x[n - 1], floats(raw_.at("model.norm.weight"))));
    }

private:
    // Divides by the root mean square without subtracting the mean. For {3, 4} the mean square is
    // 12.5, so the factor is about 0.283. eps_ keeps it finite for an all-zero vector.
    std::vector<double> norm(const std::vector<double>& x, const std::vector<double>& w) const {
        double ss = 0;
        for (double e : x)
            ss += e * e;
        const double r = 1 / std::sqrt(ss / x.size() + eps_);
        std::vector<double> y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = x[i] * r * w[i];
        return y;
    }
    // Normalises each head on its own with the same headDim_ weights. The head count comes from
    // the vector's length, so it serves both queries and the shorter keys.
    void headNorm(std::vector<double>& x, const std::vector<double>& w) const {
        for (std::size_t h = 0; h < x.size() / headDim_; ++h) {
            std::vector<double> part(x.begin() + h * headDim_, x.begin() + (h + 1) * headDim_);
            part = norm(part, w);
            std::copy(part.begin(), part.end(), x.begin() + h * headDim_);
        }
    }
    // Half-split rotation: dimension i pairs with i + headDim/2.
    void rotate(std::vector<double>& x, int position) const {
        const int halfDim = headDim_ / 2;
        for (std::size_t h = 0; h < x.size() / headDim_; ++h)
            for (int i = 0; i < halfDim; ++i) {
                // Position 0 turns nothing. Pairs turn more slowly as i grows: with base 10000 and
                // headDim 128, pair 32 turns by 0.01 radians per position.
                const double angle = position * std::pow(base_, -2.0 * i / headDim_);
                double& a = x[h * headDim_ + i];
                double& b = x[h * headDim_ + i + halfDim];
                // a and b refer into x, so both old values are saved before a is overwritten; b
                // needs the old a.
                const double x1 = a, x2 = b;
                a = x1 * std::cos(angle) - x2 * std::sin(angle);
                b = x1 * std::sin(angle) + x2 * std::cos(angle);
            }
    }
    static std::vector<double> mul(const Tensor& w, const std::vector<double>& x) {
        const auto rows = w.shape[0], cols = w.shape[1];
        // Catches a matrix unpacked with the wrong width, which would otherwise read past x or
        // ignore part of it.
        if (static_cast<std::int64_t>(x.size()) != cols)
            throw std::logic_error("reference shape mismatch");
        std::vector<double> y(rows, 0.0);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c)
                y[r] += w.values[r * cols + c] * x[c];
        return y;
    }
    // The length of x drives the loop, so y must be at least as long.
    static void add(std::vector<double>& x, const std::vector<double>& y) {
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += y[i];
    }

    nlohmann::json config_;
    std::string type_;
    int hidden_, layers_, heads_, kvHeads_, headDim_;
    double eps_, base_;
    // Stays in the stored encoding; matrix() and floats() decode from it on demand.
    std::map<std::string, RawEntry> raw_;
    Tensor embed_, head_;
};

} // namespace quillora::test::reference
