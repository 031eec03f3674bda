#pragma once

#include "platform/llm/ModelContainer.hpp"

namespace quillora::platform::llm {

// Loads a downloaded model folder into a container: config.json (with its "quantization"
// entry), model*.safetensors (memory-mapped), tokenizer.json, tokenizer_config.json and the
// chat template. Throws ModelLoadError with a Chinese message for anything missing, damaged
// or unsupported.
std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& folder);

} // namespace quillora::platform::llm
