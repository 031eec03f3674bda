// Damaged or unsupported model folders: each is a ModelLoadError with a Chinese message, never
// a crash or an out-of-bounds read (run under AddressSanitizer once by hand).
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/ModelFactory.hpp"
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace quillora::platform::llm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as stored, which the length and offset edits below depend on. A file
// that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates first, so a replacement shorter than the old contents leaves none of the old tail
// behind.
void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces the header of a safetensors file, keeping its data buffer as it is.
void editHeader(const fs::path& path, const std::function<void(nlohmann::json&)>& edit) {
    // The layout is an 8-byte length n, n bytes of JSON, then the data buffer. The JSON is
    // therefore substr(8, n) and the data starts at 8 + n.
    std::string file = readAll(path);
    std::uint64_t n;
    std::memcpy(&n, file.data(), 8);
    auto header = nlohmann::json::parse(file.substr(8, n));
    edit(header);
    // An edit can change the size of the text, so the length field is written anew. The
    // data_offsets count from the end of the header, so they stay valid when it grows or shrinks,
    // and an erased tensor just leaves its bytes unreferenced in the buffer.
    std::string text = header.dump();
    std::uint64_t length = text.size();
    std::string out(reinterpret_cast<const char*>(&length), 8);
    writeAll(path, out + text + file.substr(8 + n));
}

// Overwrites only the length field; the file keeps its size, so field and contents disagree.
// Setting it to the file's own size S makes the header end at 8 + S, eight bytes past the end.
void setHeaderLength(const fs::path& path, std::uint64_t length) {
    std::string file = readAll(path);
    std::memcpy(file.data(), &length, 8);
    writeAll(path, file);
}

// Parses and rewrites the whole file, so keys the edit does not touch keep their values and the
// result is still valid JSON.
void editConfig(const fs::path& folder, const std::function<void(nlohmann::json&)>& edit) {
    auto config = nlohmann::json::parse(readAll(folder / "config.json"));
    edit(config);
    writeAll(folder / "config.json", config.dump());
}

// Sets `key` of a JSON file's top object to a value nested a million arrays deep (as
// the last member, which wins over an earlier one of the same name). Where the loader reads
// that key (and dumps or copies the value) such a file crashed it by exhausting the stack.
void nestDeeply(const fs::path& file, const std::string& key) {
    // The value is spliced in as text because dumping it through nlohmann::json would recurse once
    // per level and exhaust the stack of the test itself.
    const std::string text = readAll(file);
    // The last brace closes the top object. The new member goes in front of it after a comma, so
    // the object must already have at least one member.
    const auto brace = text.rfind('}');
    const std::size_t depth = 1'000'000;
    writeAll(file, text.substr(0, brace) + ",\"" + key + "\":" + std::string(depth, '[') +
                       std::string(depth, ']') + "}");
}

// Through the same entry point the backend uses.
void loadModel(const fs::path& folder) {
    // Callers look only at whether this throws, and with which type and message.
    loadModelContainer(folder);
}

// One lead byte is enough and no decoding is needed: ASCII is below 80 and continuation bytes are
// 80..BF, so neither can fall in the range. For example 文 is E6 96 87 and matches on E6. The loop
// variable must be unsigned, since a signed char would be negative here and never match.
bool hasChinese(const std::string& text) {
    // Every CJK ideograph of the basic block is E4..E9 as its UTF-8 lead byte.
    for (unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9) return true;
    return false;
}

// One row of the table: an intact folder is written with `shards` weight files, `apply` breaks it
// in one way, and the load must then fail.
struct Damage {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // With 1 the weights are in model.safetensors; the rows that edit the shard index or a
    // numbered shard need 2.
    int shards;
    std::function<void(const fs::path& folder)> apply;
    const char* messagePart; // a fragment the message must carry
};

// Relative to the model folder. Rows that use it must ask for one shard.
const fs::path kSingle = "model.safetensors";

// The message part ties a row to its own failure: a folder refused for some other reason would
// lack the named file, tensor or phrase, and the row would fail.
std::vector<Damage> damages() {
    return {
        {"missingConfig", 1, [](const fs::path& f) { fs::remove(f / "config.json"); },
         "config.json"},
        {"unsupportedModelType", 1,
         [](const fs::path& f) { editConfig(f, [](auto& c) { c["model_type"] = "llama"; }); },
         "llama"},
        {"unsupportedQuantizationMode", 1,
         [](const fs::path& f) {
             // Only the mode is set; the other quantization settings stay as written, so they give
             // no reason of their own to refuse the folder.
             editConfig(f, [](auto& c) { c["quantization"]["mode"] = "mxfp4"; });
         },
         "mxfp4"},
        {"configContradictsShapes", 1,
         [](const fs::path& f) { editConfig(f, [](auto& c) { c["intermediate_size"] = 320; }); },
         "mlp"},
        {"missingTensor", 1,
         [](const fs::path& f) {
             // Removes the header entry alone. The file keeps its data, so nothing but the missing
             // name gives the damage away.
             editHeader(f / kSingle,
                        [](auto& h) { h.erase("model.layers.1.post_attention_layernorm.weight"); });
         },
         "model.layers.1.post_attention_layernorm.weight"},
        {"missingBiasesOfQuantizedMatrix", 1,
         [](const fs::path& f) {
             // The weight and the scales stay, so the matrix still presents itself as quantised
             // with one of its three parts gone.
             editHeader(f / kSingle, [](auto& h) { h.erase("model.layers.0.mlp.up_proj.biases"); });
         },
         "model.layers.0.mlp.up_proj.biases"},
        {"truncatedFile", 1,
         [](const fs::path& f) { fs::resize_file(f / kSingle, fs::file_size(f / kSingle) / 2); },
         "model.safetensors"},
        {"shorterThanItsLengthField", 1, [](const fs::path& f) { fs::resize_file(f / kSingle, 5); },
         "文件过短"},
        {"headerLengthBeyondFile", 1,
         [](const fs::path& f) { setHeaderLength(f / kSingle, fs::file_size(f / kSingle)); },
         "文件末尾"},
        {"headerLengthOver100MB", 1,
         [](const fs::path& f) { setHeaderLength(f / kSingle, 200'000'000); }, "文件头长度"},
        {"headerNotJson", 1,
         [](const fs::path& f) {
             std::string file = readAll(f / kSingle);
             // Byte 8 is the first one after the length field, the header's opening brace. As '['
             // it starts an array whose first string is followed by a colon, which is a syntax
             // error.
             file[8] = '[';
             writeAll(f / kSingle, file);
         },
         "JSON"},
        {"offsetsOutsideBuffer", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) {
                 auto& t = h["model.norm.weight"];
                 // The span is an ordinary 256 bytes and in the right order; only its position,
                 // 2^40 bytes into the buffer, is impossible. A check of the difference alone
                 // would let it through.
                 t["data_offsets"] = {std::uint64_t{1} << 40, (std::uint64_t{1} << 40) + 256};
             });
         },
         "model.norm.weight"},
        {"offsetsReversed", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) {
                 auto& offsets = h["model.norm.weight"]["data_offsets"];
                 // Both numbers are copied into the new array before the old one is replaced. With
                 // {0, 256} turned into {256, 0}, end minus begin would wrap to 2^64 - 256 in
                 // unsigned arithmetic.
                 offsets = {offsets[1], offsets[0]};
             });
         },
         "model.norm.weight"},
        {"shapeDisagreesWithByteSize", 1,
         [](const fs::path& f) {
             // The dtype and data_offsets are left alone, so the byte span still describes the old
             // element count.
             editHeader(f / kSingle, [](auto& h) { h["model.norm.weight"]["shape"] = {130}; });
         },
         "model.norm.weight"},
        {"shapeOverflowsWhenMultiplied", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) {
                 // The product is 2^80, which wraps to 0 in 64 bits, so the element count must be
                 // checked while multiplying and not afterwards.
                 h["model.norm.weight"]["shape"] = {std::int64_t{1} << 40, std::int64_t{1} << 40};
             });
         },
         "model.norm.weight"},
        {"elementCountOverflowsBeforeAZeroDimension", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) {
                 auto& t = h["model.norm.weight"];
                 t["dtype"] = "U8";
                 // 3 * 2^62 is already beyond the largest int64, 2^63 - 1, before the final 0
                 // brings the product to 0. With one-byte elements and an empty span the final
                 // sizes agree at zero, so only a check at each multiplication notices.
                 t["shape"] = {3, std::int64_t{1} << 62, 0};
                 t["data_offsets"] = {0, 0};
             });
         },
         "形状过大"},
        {"unknownDtype", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) { h["model.norm.weight"]["dtype"] = "Q4_K"; });
         },
         "Q4_K"},
        {"packedWeightsNotU32", 1,
         [](const fs::path& f) {
             editHeader(f / kSingle, [](auto& h) {
                 auto& t = h["model.layers.0.self_attn.q_proj.weight"];
                 // F32 and U32 both take four bytes, so shape and byte size still agree and only
                 // the type itself can be objected to.
                 t["dtype"] = "F32";
             });
         },
         "U32"},
        {"shardListedInIndexMissing", 2,
         [](const fs::path& f) { fs::remove(f / "model-00002-of-00002.safetensors"); },
         "model-00002-of-00002"},
        {"tensorInTwoShards", 2,
         [](const fs::path& f) {
             // The extra file is not added to the index. It holds a single F32 element under a
             // name that another shard already has.
             test::writeSafetensors(f / "model-extra.safetensors",
                                    {{"model.norm.weight", "F32", {1}, std::string(4, '\0')}}, 5);
         },
         "model.norm.weight"},
        {"indexNamesTensorAbsentFromItsShard", 2,
         [](const fs::path& f) {
             auto index = nlohmann::json::parse(readAll(f / "model.safetensors.index.json"));
             // The shard named here exists and is intact, but its header has no such tensor, so
             // checking that the listed files are present is not enough.
             index["weight_map"]["model.layers.9.mlp.up_proj.weight"] =
                 "model-00001-of-00002.safetensors";
             writeAll(f / "model.safetensors.index.json", index.dump());
         },
         "model.layers.9.mlp.up_proj.weight"},
        {"noWeightFiles", 1, [](const fs::path& f) { fs::remove(f / kSingle); }, "safetensors"},
        {"deeplyNestedConfig", 1,
         [](const fs::path& f) { nestDeeply(f / "config.json", "rope_scaling"); }, "config.json"},
        {"deeplyNestedTokenizer", 1,
         [](const fs::path& f) { nestDeeply(f / "tokenizer.json", "normalizer"); },
         "tokenizer.json"},
        {"deeplyNestedShardIndex", 2,
         [](const fs::path& f) { nestDeeply(f / "model.safetensors.index.json", "weight_map"); },
         "model.safetensors.index.json"},
        {"deeplyNestedSafetensorsHeader", 1,
         [](const fs::path& f) {
             std::string file = readAll(f / kSingle);
             std::uint64_t n;
             std::memcpy(&n, file.data(), 8);
             const std::size_t depth = 1'000'000;
             // The new member goes first: substr(9, n - 1) is the old header without its opening
             // brace. At about two million characters the header is far below the 100 MB of the
             // length row above, so its depth, not its size, is what gets it refused.
             const std::string header = "{\"__metadata__\":{\"nested\":" + std::string(depth, '[') +
                                        std::string(depth, ']') + "}," + file.substr(9, n - 1);
             std::uint64_t length = header.size();
             writeAll(f / kSingle, std::string(reinterpret_cast<const char*>(&length), 8) + header +
                                       file.substr(8 + n));
         },
         "文件头 JSON"},
        {"deeplyNestedTokenizerConfig", 1,
         [](const fs::path& f) { nestDeeply(f / "tokenizer_config.json", "unused"); },
         "tokenizer_config.json"},
    };
}

class DamagedFolder : public testing::TestWithParam<Damage> {};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in reports instead
// of the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

TEST_P(DamagedFolder, isRefusedWithAChineseMessage) {
    test::TempDir dir;
    test::TinyModelOptions options;
    options.shards = GetParam().shards;
    test::writeTinyModel(dir.path(), options);
    // The damage comes after the complete folder is written, so each row differs from a loadable
    // model by its own change only.
    GetParam().apply(dir.path());
    try {
        loadModel(dir.path());
        FAIL() << "loaded a damaged folder";
    } catch (const ModelLoadError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(hasChinese(message)) << message;
        EXPECT_NE(message.find(GetParam().messagePart), std::string::npos) << message;
    }
}

TEST(ModelLoader, aMissingFolderFailsAsADomainErrorWithAChineseSentence) {
    test::TempDir dir;
    try {
        loadModel(dir.path() / "absent");
        FAIL() << "loaded a folder that is not there";
    } catch (const DomainError& e) {
        // The catch names the general type, so the domain value is what shows that the error came
        // from model loading.
        EXPECT_EQ(e.domain(), ModelLoadError::errorDomain);
        EXPECT_TRUE(hasChinese(e.message())) << e.message();
    }
}

// Gives names such as Loader/DamagedFolder.isRefusedWithAChineseMessage/missingConfig, so one row
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Loader, DamagedFolder, testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelLoader, readsUnalignedTensorsOfEveryShardAndSkipsMetadata) {
    test::TempDir dir;
    test::TinyModelOptions options;
    options.shards = 3;
    auto written = test::writeTinyModel(dir.path(), options);
    ModelWeights weights(dir.path());
    // Equality works both ways: a shard left out would lower the count, and metadata taken for a
    // tensor would raise it.
    EXPECT_EQ(weights.tensorCount(), written.tensorNames.size());
    EXPECT_EQ(weights.files().size(), 3u);
    EXPECT_FALSE(weights.contains("__metadata__"));
    bool sawUnaligned = false;
    for (const auto& name : written.tensorNames) {
        const auto& t = weights.require(name);
        // Records that at least one tensor starts at an address that is not a multiple of 4.
        // Without this check the test could pass on a folder that never exercises unaligned data.
        if (reinterpret_cast<std::uintptr_t>(t.data) % 4 != 0) sawUnaligned = true;
    }
    EXPECT_TRUE(sawUnaligned);
    EXPECT_NO_THROW(loadModel(dir.path()));
}

TEST(ModelConfig, readsEveryFieldTheForwardPassNeeds) {
    auto hunyuan = nlohmann::json::parse(R"({
        "model_type": "hunyuan_v1_dense", "hidden_size": 4096, "num_hidden_layers": 32,
        "intermediate_size": 14336, "num_attention_heads": 32, "num_key_value_heads": 8,
        "head_dim": 128, "rms_norm_eps": 1e-5, "rope_theta": 10000.0, "vocab_size": 128167,
        "tie_word_embeddings": true, "use_qk_norm": true, "eos_token_id": 127960, "eod_token_id": 127957,
        "rope_scaling": {"alpha": 1000.0, "factor": 1.0, "type": "dynamic"},
        "quantization": {"group_size": 64, "bits": 4, "model.layers.0.mlp.down_proj": false,
                         "lm_head": {"group_size": 32, "bits": 4}}})");
    auto c = ModelConfig::fromJson(hunyuan);
    EXPECT_EQ(c.architecture, Architecture::hunyuanDense);
    EXPECT_EQ(c.headDim, 128);
    // With d = 128 the exponent is 128/126, about 1.01587; 1000 to that power is about 1115.88,
    // and times 10000 gives the value.
    EXPECT_NEAR(c.ropeBase, 11158839.925, 1e-2); // theta * alpha^(d/(d-2))
    EXPECT_TRUE(c.useQKNorm);
    EXPECT_TRUE(c.tieWordEmbeddings);
    // The order counts in this comparison: eos_token_id first, then eod_token_id.
    EXPECT_EQ(c.eosTokenIds, (std::vector<std::int32_t>{127960, 127957}));
    ASSERT_TRUE(c.quantization);
    // Three cases of the lookup: false switches quantisation off for a module, an object replaces
    // the defaults, and a module that is not listed gets the group size of 64.
    EXPECT_FALSE(c.quantization->forModule("model.layers.0.mlp.down_proj"));
    EXPECT_EQ(c.quantization->forModule("lm_head")->groupSize, 32);
    EXPECT_EQ(c.quantization->forModule("model.layers.3.mlp.up_proj")->groupSize, 64);

    // Qwen2 configs carry no head_dim; the default of a missing tie flag differs per family.
    auto qwen2 = nlohmann::json::parse(
        R"({"model_type": "qwen2", "hidden_size": 3584, "num_hidden_layers": 28,
        "intermediate_size": 18944, "num_attention_heads": 28, "num_key_value_heads": 4, "vocab_size": 152064,
        "rope_theta": 1000000.0, "eos_token_id": [151645, 151643]})");
    auto q = ModelConfig::fromJson(qwen2);
    // Derived as hidden_size / num_attention_heads = 3584 / 28.
    EXPECT_EQ(q.headDim, 128);
    EXPECT_TRUE(q.tieWordEmbeddings);
    // Without rope_scaling the base is rope_theta unchanged.
    EXPECT_DOUBLE_EQ(q.ropeBase, 1e6);
    EXPECT_FALSE(q.useQKNorm);
    EXPECT_EQ(q.eosTokenIds.size(), 2u);
}

} // namespace
} // namespace quillora::platform::llm
