// A model folder's config.json of any bytes: read with the nesting limit, then validated; the
// only way to fail is a ModelLoadError, and what passes is self-consistent.
#include "core/Base/BoundedJSON.hpp"
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/model/ModelConfig.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::platform::llm;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = quillora::boundedjson::parse(text, false);
    if (json.is_discarded()) return 0;
    try {
        const ModelConfig config = ModelConfig::fromJson(json);
        if (config.hiddenSize <= 0 || config.numLayers <= 0 || config.numHeads <= 0 ||
            config.numKVHeads <= 0 || config.headDim <= 0 || config.vocabSize <= 0)
            __builtin_trap();
        if (config.quantization) {
            (void)config.quantization->forModule("model.layers.0.mlp.down_proj");
            (void)config.quantization->forModule("lm_head");
        }
    } catch (const ModelLoadError&) {
    }
    return 0;
}
