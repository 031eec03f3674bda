#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The protocol families of the cloud services; each is served by one engine type.
enum class CloudEngineKind {
    deepl,
    openAICompatible,
    anthropic,
    gemini,
    baidu,
    youdao,
    caiyun,
    niutrans,
    google,
    microsoft,
    tencent,
    aliyun,
    volcengine
};

std::string_view toRaw(CloudEngineKind kind);
std::optional<CloudEngineKind> cloudEngineKindFromRaw(std::string_view raw);

// One cloud service of the catalogue.
struct CloudEngineDescriptor {
    // "cloud.…": the identity, the engine identifier and the credential's key name.
    std::string id;
    std::string name;
    CloudEngineKind kind;
    // Scheme, host, optional port and path, no trailing "/".
    std::string defaultBaseURL;
    std::optional<std::string> defaultModel;
    // The credential fields in stored order; empty when the service needs none.
    std::vector<std::string> keyFieldLabels;
    bool supportsBaseURLEdit = false;
    bool supportsModelEdit = false;
    // Runs on the user's own machine.
    bool isLocalService = false;

    bool operator==(const CloudEngineDescriptor&) const = default;
};

// The fixed table of the sixteen cloud services.
struct CloudEngineCatalog {
    static const std::vector<CloudEngineDescriptor>& all();
    // Exact, case-sensitive match on the identifier.
    static std::optional<CloudEngineDescriptor> descriptor(std::string_view id);
};

} // namespace quillora
