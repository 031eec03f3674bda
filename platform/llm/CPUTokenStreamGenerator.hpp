#pragma once

#include "core/Engines/TranslationEngine.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillora::platform::llm {

class CPUBackend;

// Turns one finished prompt into the local model's visible text, piece by piece: the prompt
// goes through the model's chat template with reasoning switched off, tokens are decoded as
// they come, reasoning spans are removed, and the run stops after tokenCap tokens with the
// truncation notice as the last chunk. Cheap to make; holds no model. Runs for the same model
// take turns on it; runs for different models proceed in parallel.
class CPUTokenStreamGenerator final : public TokenStreamGenerator {
public:
    static constexpr std::size_t tokenCap = 4096;
    static constexpr std::string_view truncationNotice =
        "\n〔已达本地模型单次输出上限，结果可能不完整——建议分段翻译或切换云端引擎〕";

    CPUTokenStreamGenerator(std::shared_ptr<CPUBackend> backend, std::filesystem::path directory,
                            std::string modelID);

    // Returns at once; the run happens on a thread of its own. Each chunk is non-empty visible
    // text. The stream ends with the error of loading, input preparation or generation, text
    // already delivered staying delivered; a run that shows nothing ends with no chunk.
    // Cancelling or dropping the stream stops generation at the next token, without an error.
    Stream<std::string> generate(const std::string& prompt) const override;

    // The sampling settings of every run; the token cap is enforced per token, not here.
    static GenerateParameters parameters();

    const std::shared_ptr<CPUBackend>& backend() const { return backend_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::string& modelID() const { return modelID_; }

private:
    std::shared_ptr<CPUBackend> backend_;
    std::filesystem::path directory_;
    std::string modelID_;
};

} // namespace quillora::platform::llm
