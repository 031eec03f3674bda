#include "platform/llm/ModelFactory.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/CPUModelContext.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"

#include <algorithm>

namespace quillora::platform::llm {

namespace {

void addUnique(std::vector<std::int32_t>& ids, std::int32_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

} // namespace

std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw ModelLoadError("模型文件夹不存在：" + folder.filename().string());

    const ModelConfig config = ModelConfig::fromFolder(folder);
    auto tokenizer = std::make_shared<const Tokenizer>(Tokenizer::fromFolder(folder));
    auto weights = std::make_shared<const ModelWeights>(folder);
    auto model = Transformer::load(config, std::move(weights), ThreadPool::shared());
    // Every id the tokenizer can produce needs an embedding row; fewer rows mean the tokenizer
    // belongs to another model.
    if (tokenizer->vocabularySize() > static_cast<std::size_t>(model->vocabRows()))
        throw ModelLoadError("分词器词表（" + std::to_string(tokenizer->vocabularySize()) +
                             "）大于模型词表（" + std::to_string(model->vocabRows()) +
                             "），分词器与模型不匹配");

    std::optional<ChatTemplate> chatTemplate;
    if (auto source = tokenizer->chatTemplateSource()) {
        chatTemplate.emplace(*source);
        // The templates read the special tokens as variables.
        chatTemplate->setBosToken(tokenizer->bosToken());
        chatTemplate->setEosToken(tokenizer->eosToken());
    }

    // The folder's own end ids (the tokenizer reads generation_config.json over config.json),
    // plus the end-of-turn and end-of-text markers where the vocabulary has them.
    std::vector<std::int32_t> stopTokens = tokenizer->eosTokenIds();
    if (stopTokens.empty())
        for (auto id : config.eosTokenIds)
            addUnique(stopTokens, id);
    for (const char* marker : {"<|im_end|>", "<|endoftext|>"})
        if (auto id = tokenizer->tokenId(marker)) addUnique(stopTokens, *id);

    return std::make_shared<ModelContainer>(std::make_unique<CPUModelContext>(
        std::move(model), std::move(tokenizer), std::move(chatTemplate), std::move(stopTokens)));
}

} // namespace quillora::platform::llm
