#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <string>
#include <utility>

namespace quillora {

// What every cloud engine holds: its catalogue identifier and name, where it is reached (the
// base URL, with the user's "engines.baseURL." override already applied by the factory, or a
// signed service's fixed endpoint), the provider of its credential and the program's one
// network session. An engine derives from it with the interface it implements and keeps only
// its protocol. Immutable, like every engine.
template <class Interface = TranslationEngine> class CloudEngine : public Interface {
public:
    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName_); }

protected:
    // `session` is borrowed: the program's one network session outlives every engine.
    CloudEngine(std::string id, std::string displayName, std::string baseURL,
                CredentialProvider keyProvider, NetworkService& session)
        : id_(std::move(id)), displayName_(std::move(displayName)), baseURL_(std::move(baseURL)),
          keyProvider_(std::move(keyProvider)), session_(&session) {}

    const std::string& baseURL() const { return baseURL_; }
    const CredentialProvider& keyProvider() const { return keyProvider_; }
    // The stored credential; missingKey before anything is sent when there is none.
    std::string requireKey() const { return CloudCredential::require(keyProvider_); }
    NetworkService& session() const { return *session_; }
    // A finished translation by this engine.
    TranslationResult finished(std::string text) const {
        return {std::move(text), id_, processingPath(), 0};
    }

private:
    std::string id_;
    std::string displayName_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
