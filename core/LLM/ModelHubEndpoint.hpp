#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Where model repositories are fetched from: the public hub or its mirror. Both serve the same
// two routes (the tree listing and the resolve route), so a base address is all that differs.
// The raw value ("https://" + host, no trailing slash) is what logs and "manifest.json" record.
enum class ModelHubEndpoint { huggingFace, mirror };

inline constexpr std::array<ModelHubEndpoint, 2> allModelHubEndpoints = {
    ModelHubEndpoint::huggingFace, ModelHubEndpoint::mirror};

std::string_view toRaw(ModelHubEndpoint endpoint);
std::optional<ModelHubEndpoint> modelHubEndpointFromRaw(std::string_view raw);
// "Hugging Face（官方源）", "HF-Mirror（国内镜像）".
std::string_view displayName(ModelHubEndpoint endpoint);
// The endpoint a failed run switches to.
ModelHubEndpoint otherEndpoint(ModelHubEndpoint endpoint);

// The recursive tree listing of a repository's main branch:
// base + "/api/models/" + repoID + "/tree/main?recursive=true". The repository id goes in
// unchanged. Absent when the result is not a usable http(s) URL.
std::optional<std::string> modelManifestURL(std::string_view baseAddress, std::string_view repoID);
std::optional<std::string> modelManifestURL(ModelHubEndpoint endpoint, std::string_view repoID);

// One file of the main branch: base + "/" + repoID + "/resolve/main/" + path + "?download=true",
// the path percent-encoded as a URL path ("/" kept, a blank becomes %20). Absent when the
// result is not a usable http(s) URL.
std::optional<std::string> modelFileURL(std::string_view baseAddress, std::string_view repoID,
                                        std::string_view path);
std::optional<std::string> modelFileURL(ModelHubEndpoint endpoint, std::string_view repoID,
                                        std::string_view path);

// Percent-encodes everything but the characters a URL path may hold as they are
// (A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = : @ /).
std::string percentEncodeURLPath(std::string_view path);

// The scheme, host and port of an http(s) URL ("http://127.0.0.1:8080"); absent for others.
std::optional<std::string> urlOrigin(std::string_view url);

} // namespace quillora
