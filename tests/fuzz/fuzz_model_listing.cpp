// The hub's tree listing of any bytes, split into pages at NUL bytes: either a ManifestError or
// files that are all safe to join to the model folder, wanted, sorted by size, with at least
// one ".safetensors" among them, whose local manifest reads back as written. The Link header
// of a page (the text after the last page's first line feed) never leads to another origin.
#include "core/LLM/ModelRepoManifest.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Scheme and host compare without regard to case, as URLs do.
std::string originOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const auto end = url.find_first_of("/?#", scheme + 3);
    std::string origin(url.substr(0, end));
    for (char& c : origin)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return origin;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pages;
    for (std::size_t start = 0; start <= bytes.size() && pages.size() < 8;) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        pages.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }

    try {
        const std::vector<ModelRepoFile> files = ModelRepoManifest::requiredFiles(pages);
        bool weights = false;
        std::vector<ModelRepoManifest::LocalEntry> entries;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ModelRepoFile& file = files[i];
            if (!ModelRepoManifest::isSafeRepoPath(file.path)) __builtin_trap();
            if (!ModelRepoManifest::isRequired(lastComponent(file.path))) __builtin_trap();
            if (file.sizeBytes < 0 || (!file.sizeKnown && file.sizeBytes != 0)) __builtin_trap();
            if (i > 0 && files[i - 1].sizeBytes > file.sizeBytes) __builtin_trap();
            weights = weights || file.path.ends_with(".safetensors");
            entries.push_back({file.path, file.sizeBytes});
        }
        if (!weights) __builtin_trap();
        const auto back = ModelRepoManifest::readLocalManifest(
            ModelRepoManifest::localManifestJSON("org/model", "https://huggingface.co", entries));
        if (!back || *back != entries) __builtin_trap();
    } catch (const ModelRepoManifest::ManifestError&) {
    }

    // Whatever a local manifest of these bytes lists stays inside the model folder.
    if (const auto local = ModelRepoManifest::readLocalManifest(pages.front()))
        for (const auto& entry : *local)
            if (!ModelRepoManifest::isSafeRepoPath(entry.path) || entry.size < 0) __builtin_trap();

    const std::string& last = pages.back();
    const auto feed = last.find('\n');
    if (feed != std::string::npos) {
        const std::string pageURL = "https://huggingface.co/api/models/org/model/tree/main";
        if (const auto next =
                ModelRepoManifest::nextPageURL(std::string_view(last).substr(feed + 1), pageURL))
            if (originOf(*next) != originOf(pageURL)) __builtin_trap();
    }
    return 0;
}
