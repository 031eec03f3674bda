#include "platform/llm/ModelFactory.hpp"

namespace quillora::platform::llm {

std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& folder) {
    throw ModelLoadError("本地模型运行时尚未就绪");
}

} // namespace quillora::platform::llm
