/*
 * Gathers the tensors of all weight files in a folder into one lookup by name. The constructor
 * lists the files, checks that the shards named by an optional index exist, maps each file, and
 * then checks every index entry against what was loaded. The lookup table holds pointers into the
 * SafetensorsFile objects owned by files_, so a TensorInfo from find() or require() must not
 * outlive this object.
 */
#include "platform/llm/model/ModelWeights.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quillora::platform::llm {

namespace {

// The length test comes first because the subtraction would wrap for short names: "model" has 5
// characters and the suffix 12. The index file does not match, since it ends in .json.
bool isWeightFile(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string suffix = ".safetensors";
    return name.rfind("model", 0) == 0 && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

ModelWeights::ModelWeights(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (isWeightFile(it->path()) && it->is_regular_file()) paths.push_back(it->path());
    // The loop also stops on an error, so this one check covers both opening the folder and
    // stepping through it.
    if (ec) throw ModelLoadError("无法读取模型文件夹：" + ec.message());
    // Directory order is unspecified; sorting makes the load order, and the file blamed for a
    // duplicate tensor, repeatable.
    std::sort(paths.begin(), paths.end());

    // Stays null without an index or a weight_map entry. Iterating a null JSON value visits
    // nothing, so both loops over it then do no work.
    nlohmann::json weightMap;
    const auto indexPath = folder / "model.safetensors.index.json";
    if (std::filesystem::exists(indexPath)) {
        std::ifstream in(indexPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in || in.bad())
            throw ModelLoadError("无法读取模型分片索引 model.safetensors.index.json");
        // With the nesting limit: copying a weight map nested a million levels deep out of the
        // document used to overflow the stack.
        auto index = boundedjson::parse(std::move(text).str(), false);
        if (index.is_discarded() || !index.is_object())
            throw ModelLoadError("模型分片索引 model.safetensors.index.json 无法解析");
        if (auto found = index.find("weight_map"); found != index.end())
            weightMap = std::move(*found);
        if (!weightMap.is_null() && !weightMap.is_object())
            throw ModelLoadError("模型分片索引 model.safetensors.index.json 的 weight_map 无效");
        // Every shard the index names must be there; a missing one would only show up later as
        // a confusing missing tensor.
        for (auto it = weightMap.begin(); it != weightMap.end(); ++it) {
            if (!it.value().is_string())
                throw ModelLoadError("模型分片索引中张量 " + it.key() + " 的分片名无效");
            const auto shard = it.value().get<std::string>();
            if (std::find_if(paths.begin(), paths.end(),
                             [&](const auto& p) { return p.filename() == shard; }) == paths.end())
                throw ModelLoadError("缺少模型分片文件 " + shard);
        }
    }
    if (paths.empty()) throw ModelLoadError("模型文件夹中没有权重文件（model*.safetensors）");

    for (const auto& path : paths) {
        // Held by pointer so that each file keeps its address while the vector grows; tensors_
        // points at entries inside these objects.
        files_.push_back(std::make_unique<SafetensorsFile>(path));
        const auto& file = *files_.back();
        for (const auto& [name, info] : file.tensors()) {
            // emplace() leaves an existing entry alone, so a repeated name is noticed instead of
            // replacing the earlier tensor.
            auto [it, inserted] = tensors_.emplace(name, &info);
            if (!inserted)
                throw ModelLoadError("张量 " + name + " 出现在多个分片中（含 " +
                                     path.filename().string() + "）");
        }
    }
    for (auto it = weightMap.begin(); it != weightMap.end(); ++it) {
        const auto shard = it.value().get<std::string>();
        const TensorInfo* found = find(it.key());
        bool inShard = false;
        // Compares addresses, so the tensor in the lookup must be the very entry of the named
        // shard. The final test of found stops two null results from counting as a match. Tensors
        // the index does not list are accepted.
        for (const auto& file : files_)
            if (file->path().filename() == shard && file->find(it.key()) == found && found)
                inShard = true;
        if (!inShard) throw ModelLoadError("分片 " + shard + " 中缺少索引列出的张量 " + it.key());
    }
}

const TensorInfo* ModelWeights::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : it->second;
}

const TensorInfo& ModelWeights::require(const std::string& name) const {
    const TensorInfo* info = find(name);
    if (!info) throw ModelLoadError("模型权重中缺少张量 " + name);
    return *info;
}

} // namespace quillora::platform::llm
