#include "core/Engines/CloudCredential.hpp"

#include "core/Engines/CloudEngineError.hpp"

namespace quillora {

std::vector<std::string> CloudCredential::split(const std::string& credential) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = credential.find('|', start);
        parts.push_back(
            credential.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

std::vector<std::string> CloudCredential::fields(const std::optional<std::string>& stored,
                                                 std::size_t fieldCount) {
    std::vector<std::string> out;
    if (stored) out = split(*stored);
    while (out.size() < fieldCount)
        out.emplace_back();
    return out;
}

std::string CloudCredential::join(const std::vector<std::string>& fields) {
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) joined += '|';
        joined += fields[i];
    }
    // Inputs of nothing but separators hold no value: they remove the credential as well.
    return joined.find_first_not_of('|') == std::string::npos ? std::string() : joined;
}

CredentialProvider CloudCredential::provider(const CloudEngineDescriptor& descriptor,
                                             std::shared_ptr<SecretStore> store) {
    bool needsCredential = !descriptor.keyFieldLabels.empty();
    return [id = descriptor.id, needsCredential,
            store = std::move(store)]() -> std::optional<std::string> {
        // A keyring that could not be read is said so (readSecret throws): the key is unknown,
        // not missing. A service without credential fields needs none and goes on without.
        std::optional<std::string> stored;
        try {
            stored = store->readSecret(id);
        } catch (const SecretStoreError&) {
            if (needsCredential) throw;
        }
        if (needsCredential) return stored;
        if (stored && !stored->empty()) return stored;
        return std::string("local");
    };
}

std::string CloudCredential::require(const CredentialProvider& provider) {
    auto credential = provider ? provider() : std::nullopt;
    if (!credential || credential->empty()) throw CloudEngineError::missingKey();
    return *credential;
}

} // namespace quillora
