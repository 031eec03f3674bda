/*
 * Turns the hub's JSON tree listing into a checked download list, and writes and reads back the
 * local manifest. requiredFiles sends each page through pageEntries, which rejects a malformed
 * page as a whole, then each entry through keptFile, which drops unwanted or unsafe ones, before
 * the weight check and the sort. nextPageURL finds the following page in a Link header.
 * isSafeRepoPath checks paths from the listing and from a local manifest alike. No state is kept
 * between calls.
 */
#include "core/LLM/ModelRepoManifest.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"
#include "core/Logging/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace quillora {

namespace {

using nlohmann::json;

std::string_view messageFor(ModelRepoManifest::ManifestError::Kind kind) {
    switch (kind) {
    case ModelRepoManifest::ManifestError::Kind::invalidJSON:
        return "模型文件清单无法解析";
    case ModelRepoManifest::ManifestError::Kind::missingWeights:
        return "模型文件清单中没有权重文件";
    }
    // Reached when kind holds a value outside the enumerators; the switch has no default, so
    // compilers can warn about an unhandled new case.
    return "模型文件清单无法使用";
}

// A path without "/" is its own last component; "a/b.json" gives "b.json".
std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The elements of one listing page, or invalidJSON.
json::array_t pageEntries(std::string_view page) {
    using Kind = ModelRepoManifest::ManifestError::Kind;
    json parsed = boundedjson::parse(page, false);
    // A parse failure arrives here as a discarded value rather than an exception, so it must be
    // tested before the elements are walked.
    if (parsed.is_discarded() || !parsed.is_array())
        throw ModelRepoManifest::ManifestError(Kind::invalidJSON);
    for (const json& element : parsed)
        if (!element.is_object()) throw ModelRepoManifest::ManifestError(Kind::invalidJSON);
    return parsed.get<json::array_t>();
}

// Returns nothing for an entry to skip, so one odd entry does not fail the listing, whereas
// pageEntries throws for a bad page.
std::optional<ModelRepoFile> keptFile(const json& entry) {
    const auto type = entry.find("type");
    if (type == entry.end() || !type->is_string() || type->get<std::string>() != "file")
        return std::nullopt;
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) return std::nullopt;
    ModelRepoFile file;
    file.path = path->get<std::string>();
    if (!ModelRepoManifest::isSafeRepoPath(file.path)) {
        Log::engine().notice("模型清单含有越出模型目录的路径，已跳过：%{public}s", file.path);
        return std::nullopt;
    }
    // The filter sees the last component alone: "docs/a.png" is dropped for its extension, while a
    // dot at the start of a folder name does not count as hidden.
    if (!ModelRepoManifest::isRequired(lastComponent(file.path))) return std::nullopt;
    if (const auto size = entry.find("size"); size != entry.end() && size->is_number()) {
        const double value = size->get<double>();
        // An unsigned value above the int64 range turns negative in this conversion, so the size
        // stays unknown.
        if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
            file.sizeBytes = size->get<std::int64_t>();
            file.sizeKnown = true;
        } else if (size->is_number_float() && value >= 0 && value < 9.2e18) {
            // A size written as 1.5e3 is parsed as a float and becomes 1500. The 9.2e18 bound lies
            // just below 2^63 (about 9.22e18), which keeps the cast defined.
            file.sizeBytes = static_cast<std::int64_t>(value);
            file.sizeKnown = true;
        }
    }
    if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
        const auto oid = lfs->find("oid");
        if (oid != lfs->end() && oid->is_string()) file.sha256 = oid->get<std::string>();
    }
    return file;
}

} // namespace

// The enumerator's number doubles as the error code (1 or 2), so renumbering Kind changes the
// reported codes.
ModelRepoManifest::ManifestError::ManifestError(Kind kind)
    : DomainError(errorDomain, static_cast<long>(kind), std::string(messageFor(kind))),
      kind_(kind) {}

std::vector<ModelRepoFile> ModelRepoManifest::requiredFiles(std::string_view treeJSON) {
    return requiredFiles(std::vector<std::string>{std::string(treeJSON)});
}

std::vector<ModelRepoFile> ModelRepoManifest::requiredFiles(const std::vector<std::string>& pages) {
    std::vector<ModelRepoFile> files;
    for (const std::string& page : pages)
        for (const json& entry : pageEntries(page))
            if (auto file = keptFile(entry)) files.push_back(std::move(*file));
    // Runs over the kept files of all pages, so weights may sit on any page.
    // "model.safetensors.index.json" does not count, since the suffix must end the path.
    const bool hasWeights = std::any_of(files.begin(), files.end(), [](const ModelRepoFile& f) {
        return f.path.ends_with(".safetensors");
    });
    if (!hasWeights) throw ManifestError(ManifestError::Kind::missingWeights);
    // Files of unknown size carry sizeBytes 0 and so sort to the front together with the empty
    // ones.
    std::stable_sort(
        files.begin(), files.end(),
        [](const ModelRepoFile& a, const ModelRepoFile& b) { return a.sizeBytes < b.sizeBytes; });
    return files;
}

// The last dot decides: "README.MD" gives "md" and is refused, "model.safetensors.index.json"
// gives "json" and is kept. A name without a dot, such as "LICENSE", is kept.
bool ModelRepoManifest::isRequired(std::string_view fileName) {
    if (fileName.starts_with('.')) return false;
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return true;
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 7> unwanted = {"md",  "png", "jpg", "jpeg",
                                                                 "gif", "svg", "pdf"};
    return std::find(unwanted.begin(), unwanted.end(), extension) == unwanted.end();
}

// Walks the path segment by segment. "a//b" fails on the empty segment between the slashes, and
// "a/" on the empty one after the last slash; a name such as "..a" passes because whole segments
// are compared.
bool ModelRepoManifest::isSafeRepoPath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string> ModelRepoManifest::nextPageURL(std::string_view header,
                                                          std::string_view pageURL) {
    const auto pageOrigin = urlOrigin(pageURL);
    if (!pageOrigin) return std::nullopt;
    std::size_t position = 0;
    while (true) {
        const auto open = header.find('<', position);
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = header.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = header.substr(open + 1, close - open - 1);
        // The parameters of this link run to the next "<".
        const auto nextOpen = header.find('<', close);
        // Lowercased copy, so that REL="Next" matches too; the target is a view into the original
        // header and keeps its letter case.
        std::string params(
            header.substr(close + 1, nextOpen == header.npos ? header.npos : nextOpen - close - 1));
        std::transform(params.begin(), params.end(), params.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bool isNext = false;
        if (const auto rel = params.find("rel="); rel != std::string::npos) {
            std::size_t begin = rel + 4;
            std::size_t end;
            if (begin < params.size() && params[begin] == '"') {
                ++begin;
                end = params.find('"', begin);
            } else {
                // An unquoted value ends at the first semicolon, comma or blank.
                end = params.find_first_of(";, ", begin);
            }
            const std::string rels =
                params.substr(begin, end == params.npos ? params.npos : end - begin);
            // rel may list several relations separated by blanks.
            std::size_t word = 0;
            // Compares whole words, so "prev next" matches but "nextish" does not.
            while (word < rels.size()) {
                const auto space = rels.find(' ', word);
                if (rels.substr(word, space == rels.npos ? rels.npos : space - word) == "next")
                    isNext = true;
                if (space == rels.npos) break;
                word = space + 1;
            }
        }
        if (isNext) {
            std::string url;
            // A target starting with "//" names its own host, so it is not treated as a path on
            // the page's origin.
            if (target.starts_with('/') && !target.starts_with("//"))
                url = *pageOrigin + std::string(target);
            else
                url = std::string(target);
            // Both sides are optionals and pageOrigin is set here, so a target without an http(s)
            // origin compares unequal and is refused as well.
            if (urlOrigin(url) != pageOrigin) return std::nullopt;
            return url;
        }
        if (nextOpen == std::string_view::npos) return std::nullopt;
        position = nextOpen;
    }
}

std::string ModelRepoManifest::localManifestJSON(std::string_view repoID,
                                                 std::string_view endpointRaw,
                                                 const std::vector<LocalEntry>& files) {
    // Starting from an explicit array makes an empty file list print as [] instead of null.
    json list = json::array();
    for (const LocalEntry& file : files)
        list.push_back(json{{"path", file.path}, {"size", file.size}});
    // nlohmann keeps object keys sorted, which is the order the file promises.
    const json manifest{{"repo", std::string(repoID)},
                        {"endpoint", std::string(endpointRaw)},
                        {"files", std::move(list)}};
    // dump throws a type_error if a string is not valid UTF-8.
    return manifest.dump(2) + "\n";
}

// All or nothing: a single bad entry makes the whole manifest absent, unlike the listing, where
// bad entries are skipped. "repo" and "endpoint" are not looked at, and a size written as 12.0 is
// refused because it is not an integer.
std::optional<std::vector<ModelRepoManifest::LocalEntry>>
ModelRepoManifest::readLocalManifest(std::string_view text) {
    const json parsed = boundedjson::parse(text, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto files = parsed.find("files");
    if (files == parsed.end() || !files->is_array() || files->empty()) return std::nullopt;
    std::vector<LocalEntry> entries;
    for (const json& element : *files) {
        if (!element.is_object()) return std::nullopt;
        const auto path = element.find("path");
        const auto size = element.find("size");
        if (path == element.end() || !path->is_string() || size == element.end() ||
            !size->is_number_integer() || size->get<std::int64_t>() < 0)
            return std::nullopt;
        LocalEntry entry{path->get<std::string>(), size->get<std::int64_t>()};
        if (!isSafeRepoPath(entry.path)) return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace quillora
