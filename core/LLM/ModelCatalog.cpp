/*
 * Serves lookups over one static table of model specs. Both lookups scan it from the front, so the
 * order of the rows decides which one wins when several would match.
 */
#include "core/LLM/ModelCatalog.hpp"

namespace quillora {

const std::vector<ModelSpec>& ModelCatalog::all() {
    using C = ModelSpec::Category;
    // Built on the first call, once even when threads race for it, and never changed afterwards,
    // so references into it can be kept. HardwareSniffer also settles full ties by row order when
    // given this table.
    static const std::vector<ModelSpec> table = {
        {"local.llm.qwen3-1.7b", "Qwen3-1.7B", "1.7B", "4bit", 940, "Apache-2.0", 8, C::general,
         false, "mlx-community/Qwen3-1.7B-4bit"},
        {"local.llm.qwen3-4b", "Qwen3-4B", "4B", "4bit", 2400, "Apache-2.0", 8, C::general, true,
         "mlx-community/Qwen3-4B-4bit"},
        {"local.llm.hunyuan-mt-7b", "Hunyuan-MT-7B", "7B", "4bit", 4100, "Hunyuan 社区许可", 16,
         C::translation, false, "mlx-community/Hunyuan-MT-7B-4bit"},
        {"local.llm.qwen2.5-7b", "Qwen2.5-7B", "7B", "4bit", 4300, "Apache-2.0", 16, C::general,
         false, "mlx-community/Qwen2.5-7B-Instruct-4bit"},
        {"local.llm.codeqwen-7b", "Qwen2.5-Coder-7B", "7B", "4bit", 4100, "Apache-2.0", 16,
         C::coder, false, "mlx-community/Qwen2.5-Coder-7B-Instruct-4bit"},
        {"local.llm.qwen2.5-14b", "Qwen2.5-14B", "14B", "4bit", 8100, "Apache-2.0", 32, C::general,
         false, "mlx-community/Qwen2.5-14B-Instruct-4bit"},
    };
    return table;
}

std::optional<ModelSpec> ModelCatalog::model(std::string_view id) {
    for (const ModelSpec& spec : all())
        if (spec.id == id) return spec;
    return std::nullopt;
}

const ModelSpec& ModelCatalog::recommendedDefault() {
    for (const ModelSpec& spec : all())
        if (spec.isRecommendedDefault) return spec;
    // Not reached while a row carries the flag, as "local.llm.qwen3-4b" does. It relies on the
    // table having at least one row.
    return all().front();
}

} // namespace quillora
