#pragma once

#include "core/Errors/DomainError.hpp"
#include "core/LLM/ModelRepoFile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Reading the hub's tree listing into the files a model needs, and the local "manifest.json"
// that a finished download leaves in the model's folder. Pure: no network, no files.
struct ModelRepoManifest {
    // The listing cannot be used.
    class ManifestError : public DomainError {
    public:
        static constexpr const char* errorDomain = "Quillora.ModelManifest";
        enum class Kind {
            // Not JSON, or its top level is not an array of objects.
            invalidJSON = 1,
            // No kept file is a ".safetensors" file.
            missingWeights = 2,
        };
        explicit ManifestError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const ManifestError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // One entry of "manifest.json": a file of the model folder and its exact size.
    struct LocalEntry {
        std::string path;
        std::int64_t size = 0;
        bool operator==(const LocalEntry&) const = default;
    };

    // The files worth downloading from one listing page: entries of type "file" whose path is
    // safe (isSafeRepoPath) and whose last component passes isRequired, smallest first (a
    // stable sort, so equal sizes keep their listing order). Malformed or unsafe entries are
    // skipped. Throws ManifestError when the text is not an array of objects, or when no kept
    // path ends with ".safetensors" (case-sensitive).
    static std::vector<ModelRepoFile> requiredFiles(std::string_view treeJSON);
    // The same over a listing split into pages: every page must be an array of objects, and the
    // weight check and the sort run over all of them together.
    static std::vector<ModelRepoFile> requiredFiles(const std::vector<std::string>& treePages);

    // Whether a file of this name is wanted: hidden files and documentation or image files
    // (md, png, jpg, jpeg, gif, svg, pdf; any letter case) are not.
    static bool isRequired(std::string_view fileName);

    // A relative "/"-separated path that cannot leave the folder it is joined to: not empty,
    // no leading "/", no backslash or NUL, no empty, "." or ".." segment.
    static bool isSafeRepoPath(std::string_view path);

    // The next page of a paged listing from its Link header (`<URL>; rel="next"`), resolved
    // against `pageURL` when it is path-absolute. Absent when there is none, or when it points
    // to another origin than the page it came from.
    static std::optional<std::string> nextPageURL(std::string_view linkHeader,
                                                  std::string_view pageURL);

    // "manifest.json": {"endpoint": …, "files": [{"path": …, "size": …}, …], "repo": …},
    // pretty-printed with sorted keys.
    static std::string localManifestJSON(std::string_view repoID, std::string_view endpointRaw,
                                         const std::vector<LocalEntry>& files);
    // The "files" of a local manifest; absent unless the text is a JSON object whose "files" is
    // a non-empty array of objects, each with a safe string "path" and an integer "size" >= 0.
    static std::optional<std::vector<LocalEntry>> readLocalManifest(std::string_view json);
};

} // namespace quillora
