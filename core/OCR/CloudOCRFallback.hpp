#pragma once

#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/Auxiliary/BaiduOCRService.hpp"
#include "core/Engines/Auxiliary/TencentOCRService.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// Where the cloud recognition services are reached; tests point them at a loopback server.
struct CloudOCREndpoints {
    std::string baidu = BaiduOCRService::defaultEndpoint;
    BaiduOAuth* baiduOAuth = nullptr; // null: BaiduOAuth::shared()
    std::string tencent = TencentOCRService::defaultEndpoint;
};

// The cloud recognition tried when the on-device recogniser found no text in an image: Baidu,
// then Tencent, each only when the user enabled it. Nothing leaves the machine in privacy
// mode, and nothing without the user's consent: the consent question comes before any
// request, and a refusal ends the fallback (the user said no to sending this image, whichever
// service would take it). The clients' other failures (missing credential, a keyring that
// could not give it, network, the service's refusals, no text) only move on to the next
// service.
class CloudOCRFallback {
public:
    struct Settings {
        std::function<bool()> privacyMode;
        // Whether the service identifier ("ocr.baidu", "ocr.tencent") is enabled; read at
        // every recognition.
        std::function<bool(const std::string& serviceID)> isEnabled;
    };

    // Credentials are read from `secrets` under the service identifier at each request.
    // `session` is borrowed and outlives the fallback.
    CloudOCRFallback(Settings settings, std::shared_ptr<SecretStore> secrets,
                     ConsentCallback consent, NetworkService& session = NetworkService::session(),
                     CloudOCREndpoints endpoints = {});

    // The text the first service read from the PNG, or absent. Blocking (it may wait for the
    // user's answer and for the network): call it on a thread of its own, never the
    // interface thread or a pool thread. Never throws. When a service was skipped because the
    // keyring could not give its credential, `unreadKey` (if given) receives the keyring's
    // sentence, so that the caller can say why nothing was read.
    std::optional<std::string> recognize(const std::string& imagePNG, std::stop_token stop = {},
                                         std::string* unreadKey = nullptr) const;

private:
    Settings settings_;
    std::shared_ptr<SecretStore> secrets_;
    ConsentCallback consent_;
    NetworkService& session_;
    CloudOCREndpoints endpoints_;
};

} // namespace quillora
