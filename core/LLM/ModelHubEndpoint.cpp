/*
 * Builds the manifest and file addresses of a model repository on one of two hosts or on a given
 * base address. The overloads taking an endpoint look up its address with toRaw and pass it to the
 * ones taking a base, which assemble the whole string first and check it afterwards. An unusable
 * result comes back as nullopt rather than an exception.
 */
#include "core/LLM/ModelHubEndpoint.hpp"

#include <algorithm>
#include <cctype>

namespace quillora {

namespace {

constexpr std::string_view huggingFaceAddress = "https://huggingface.co";
constexpr std::string_view mirrorAddress = "https://hf-mirror.com";

// A URL we hand to the network session: http(s), a host, and only printable ASCII (the
// repository id is inserted unencoded, so a blank or a control character in it must not
// produce a request line of its own making).
bool isUsableURL(std::string_view url) {
    if (!urlOrigin(url)) return false;
    return std::all_of(url.begin(), url.end(), [](char c) {
        // Unsigned, so that bytes from 0x80 up fail the upper bound whether or not char is signed;
        // non-ASCII text in a base or repository id is refused, not encoded.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

std::string_view trimmedBase(std::string_view base) {
    // Removes every trailing slash, since the callers append parts that begin with one. A base
    // that is only a scheme loses its slashes too and then fails the scheme test in urlOrigin.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return base;
}

} // namespace

std::string_view toRaw(ModelHubEndpoint endpoint) {
    switch (endpoint) {
    case ModelHubEndpoint::huggingFace:
        return huggingFaceAddress;
    case ModelHubEndpoint::mirror:
        return mirrorAddress;
    }
    return huggingFaceAddress;
}

std::optional<ModelHubEndpoint> modelHubEndpointFromRaw(std::string_view raw) {
    // Compares with toRaw's text exactly, so an address with a trailing slash or other letter case
    // is not recognised.
    for (ModelHubEndpoint endpoint : allModelHubEndpoints)
        if (toRaw(endpoint) == raw) return endpoint;
    return std::nullopt;
}

std::string_view displayName(ModelHubEndpoint endpoint) {
    switch (endpoint) {
    case ModelHubEndpoint::huggingFace:
        return "Hugging Face（官方源）";
    case ModelHubEndpoint::mirror:
        return "HF-Mirror（国内镜像）";
    }
    return "";
}

ModelHubEndpoint otherEndpoint(ModelHubEndpoint endpoint) {
    return endpoint == ModelHubEndpoint::huggingFace ? ModelHubEndpoint::mirror
                                                     : ModelHubEndpoint::huggingFace;
}

std::optional<std::string> modelManifestURL(std::string_view baseAddress, std::string_view repoID) {
    std::string url(trimmedBase(baseAddress));
    url += "/api/models/";
    url += repoID;
    url += "/tree/main?recursive=true";
    // The empty id needs its own test: the address around it would still be well formed and pass
    // isUsableURL.
    if (repoID.empty() || !isUsableURL(url)) return std::nullopt;
    return url;
}

std::optional<std::string> modelManifestURL(ModelHubEndpoint endpoint, std::string_view repoID) {
    return modelManifestURL(toRaw(endpoint), repoID);
}

std::optional<std::string> modelFileURL(std::string_view baseAddress, std::string_view repoID,
                                        std::string_view path) {
    std::string url(trimmedBase(baseAddress));
    url += "/";
    url += repoID;
    url += "/resolve/main/";
    // Encoded, unlike the id, so that a "?" or "#" in a file name stays part of the path instead
    // of starting a query or fragment.
    url += percentEncodeURLPath(path);
    url += "?download=true";
    if (repoID.empty() || !isUsableURL(url)) return std::nullopt;
    return url;
}

std::optional<std::string> modelFileURL(ModelHubEndpoint endpoint, std::string_view repoID,
                                        std::string_view path) {
    return modelFileURL(toRaw(endpoint), repoID, path);
}

std::string percentEncodeURLPath(std::string_view path) {
    // The slash is kept as the folder separator. The percent sign is not, so the path must arrive
    // unencoded: "%20" would become "%2520".
    static constexpr std::string_view keptMarks = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || keptMarks.find(c) != keptMarks.npos;
        if (kept) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // Works byte by byte, so a UTF-8 character becomes several escapes: "é", the bytes C3
            // A9, turns into "%C3%A9".
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0f]);
        }
    }
    return encoded;
}

std::optional<std::string> urlOrigin(std::string_view url) {
    std::size_t schemeEnd = 0;
    if (url.starts_with("https://"))
        schemeEnd = 8;
    else if (url.starts_with("http://"))
        schemeEnd = 7;
    else
        return std::nullopt;
    // Without a path, query or fragment the search returns npos, and min brings that down to the
    // string's length. A port stays in the origin.
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", schemeEnd), url.size());
    if (authorityEnd == schemeEnd) return std::nullopt;
    std::string origin(url.substr(0, authorityEnd));
    // Lets origins that differ only in the host's letter case compare equal. The scheme is
    // lower-case already, as the prefix tests above are case-sensitive.
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

} // namespace quillora
