#pragma once

#include "platform/llm/model/SafetensorsFile.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillora::platform::llm {

// Every tensor of a model folder: the union of its model*.safetensors files. When
// model.safetensors.index.json exists, each tensor its weight_map names must be in the shard
// it names. A tensor found in two shards is an error. Keeps the files mapped for its lifetime.
class ModelWeights {
public:
    explicit ModelWeights(const std::filesystem::path& folder);

    const TensorInfo* find(const std::string& name) const;
    // Throws ModelLoadError naming the tensor when it is absent.
    const TensorInfo& require(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    std::size_t tensorCount() const { return tensors_.size(); }
    const std::vector<std::unique_ptr<SafetensorsFile>>& files() const { return files_; }

private:
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    std::map<std::string, const TensorInfo*> tensors_;
};

} // namespace quillora::platform::llm
