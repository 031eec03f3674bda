#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// One built-in local model: a 4-bit quantised checkpoint in a model-hub repository.
struct ModelSpec {
    // What the model is good at; raw value = case name.
    enum class Category { general, translation, coder, academic };
    static constexpr std::array<Category, 4> allCategories = {
        Category::general, Category::translation, Category::coder, Category::academic};

    // "local.llm.<short name>": stored in the settings and the installed-model list.
    std::string id;
    std::string name;
    // As shown: "4B".
    std::string parameters;
    // As shown: "4bit".
    std::string quantization;
    // Download size in MiB.
    int sizeMB = 0;
    std::string license;
    // The least physical memory, in whole gigabytes, the model needs.
    int minRAMGB = 0;
    Category category = Category::general;
    bool isRecommendedDefault = false;
    // "organisation/repository" on the model hub; the hub's host is the download manager's.
    std::optional<std::string> repoID;

    // "940MB" below 1024 MB, else the size in GiB with one decimal: "2.3GB".
    std::string sizeText() const;

    bool operator==(const ModelSpec&) const = default;
};

std::string_view toRaw(ModelSpec::Category category);
std::optional<ModelSpec::Category> modelCategoryFromRaw(std::string_view raw);
// The Chinese label of the model market.
std::string_view label(ModelSpec::Category category);

} // namespace quillora
