/*
 * Tries Baidu and then Tencent to read the text of a PNG and returns the first non-empty answer.
 * recognize turns away empty images, stopped requests and privacy mode before it builds a client,
 * then runs each enabled service through attempt, which reduces a result or an exception to one of
 * three outcomes. A refused consent or a cancellation at Baidu ends the run, while its other
 * handled failures leave Tencent its turn.
 */
#include "core/OCR/CloudOCRFallback.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/SecretStore.hpp"

namespace quillora {
namespace {

enum class Attempt { text, nothing, stop };

// One service's try: its text, nothing (go on to the next), or stop (the user refused, or the
// caller gave up). A keyring that could not give the credential leaves its sentence in
// `unreadKey`: the service was skipped for it, not for a missing key.
template <class Call>
Attempt attempt(const char* name, Call call, std::string& text, std::string* unreadKey) {
    try {
        text = call();
        // An empty answer counts as no text, so the next service still gets its turn.
        return text.empty() ? Attempt::nothing : Attempt::text;
    } catch (const SecretStoreError& error) {
        Log::capture().error("云端 OCR 回退未能使用%{public}s：%{public}s", name, error.message());
        // A later service's keyring failure overwrites an earlier one, and Baidu's sentence stays
        // set even when Tencent then returns text.
        if (unreadKey) *unreadKey = error.message();
        return Attempt::nothing;
    } catch (const CloudEngineError& error) {
        return error.kind() == CloudEngineError::Kind::consentDenied ? Attempt::stop
                                                                     : Attempt::nothing;
    } catch (const CancellationError&) {
        return Attempt::stop;
    } catch (const std::exception&) {
        return Attempt::nothing;
    }
}

} // namespace

CloudOCRFallback::CloudOCRFallback(Settings settings, std::shared_ptr<SecretStore> secrets,
                                   ConsentCallback consent, NetworkService& session,
                                   CloudOCREndpoints endpoints)
    : settings_(std::move(settings)), secrets_(std::move(secrets)), consent_(std::move(consent)),
      session_(session), endpoints_(std::move(endpoints)) {}

std::optional<std::string> CloudOCRFallback::recognize(const std::string& imagePNG,
                                                       std::stop_token stop,
                                                       std::string* unreadKey) const {
    if (imagePNG.empty() || stop.stop_requested()) return std::nullopt;
    // An unset privacyMode callback counts as privacy mode off, whereas an unset isEnabled below
    // enables no service.
    if (settings_.privacyMode && settings_.privacyMode()) return std::nullopt;
    const auto enabled = [this](const char* id) {
        return settings_.isEnabled && settings_.isEnabled(id);
    };
    // The provider holds its own copies of the shared pointer and the identifier, so it does not
    // depend on this lambda's lifetime. A null store yields no credential.
    const auto key = [secrets = secrets_](std::string id) -> CredentialProvider {
        return [secrets, id = std::move(id)] {
            return secrets ? secrets->readSecret(id) : std::nullopt;
        };
    };

    std::string text;
    if (enabled(BaiduOCRService::serviceID)) {
        BaiduOAuth& oauth = endpoints_.baiduOAuth ? *endpoints_.baiduOAuth : BaiduOAuth::shared();
        const BaiduOCRService baidu(key(BaiduOCRService::serviceID), session_, endpoints_.baidu,
                                    oauth);
        switch (attempt(
            "百度", [&] { return baidu.recognize(imagePNG, consent_, stop); }, text, unreadKey)) {
        case Attempt::text:
            Log::capture().info("云端 OCR 回退命中：百度");
            return text;
        case Attempt::stop:
            return std::nullopt;
        case Attempt::nothing:
            break;
        }
    }
    if (enabled(TencentOCRService::serviceID)) {
        const TencentOCRService tencent(key(TencentOCRService::serviceID), session_,
                                        endpoints_.tencent);
        // Stop needs no case of its own here: with no service left, it ends in the same absent
        // result as nothing.
        if (attempt(
                "腾讯", [&] { return tencent.recognize(imagePNG, consent_, stop); }, text,
                unreadKey) == Attempt::text) {
            Log::capture().info("云端 OCR 回退命中：腾讯");
            return text;
        }
    }
    return std::nullopt;
}

} // namespace quillora
