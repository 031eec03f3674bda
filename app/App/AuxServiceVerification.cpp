// Threads: each verification runs on a background thread of its own (runOffMainThread). There
// it stores the credential and reads it back through the shared secret store, which any thread
// may use and which may take seconds to answer, then runs the test over copies of its inputs,
// the shared session and the borrowed consent callback, which is safe to call from any thread.
// Its end comes back to the interface thread through postWhileAlive, and only there are the
// running set, the settings and the speech service touched; once this object is gone the end
// is dropped. Verifications share nothing and none waits for another; two writes of one key
// never overlap, since a service is taken into the running set, on the interface thread,
// before its thread starts, and leaves it only when its end has come back.
#include "app/App/AuxServiceVerification.hpp"

#include "app/App/CredentialInputsText.hpp"
#include "app/App/OCRTestImage.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/App/VerificationTimeLimit.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/Auxiliary/BaiduOCRService.hpp"
#include "core/Engines/Auxiliary/BaiduTTSService.hpp"
#include "core/Engines/Auxiliary/TencentOCRService.hpp"
#include "core/Engines/Auxiliary/YoudaoTTSService.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/SecretStore.hpp"

namespace quillora::app {

namespace {

// The drawn image is ours, not the user's: reading it asks nobody.
bool allowOwnImage(const std::string&, std::stop_token) {
    return true;
}

} // namespace

AuxServiceVerification::AuxServiceVerification(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.session) deps_.session = &NetworkService::session();
}

AuxServiceVerification::~AuxServiceVerification() = default;

bool AuxServiceVerification::isRunning(const std::string& id) const {
    return running_.count(id) > 0;
}

bool AuxServiceVerification::start(const AuxServiceDescriptor& d, std::vector<std::string> fields) {
    if (running_.count(d.id)) return false;
    const bool speech = d.category == AuxServiceDescriptor::Category::tts;
    // The image is drawn here: painting belongs to the interface thread. Without one the
    // credential is still stored, and the test fails as one that read nothing.
    std::optional<std::string> image;
    if (!speech) image = OCRTestImage::png();
    running_.insert(d.id);
    NetworkService* session = deps_.session;
    runOffMainThread(
        alive_,
        [d, fields = std::move(fields), secrets = deps_.engines->config().secrets(), image, session,
         speech, limit = deps_.timeLimit, consent = deps_.consent, ocr = deps_.recognition,
         tts = deps_.synthesis]() {
            // Stored first, here: a keyring may take seconds to answer. A refusal ends the
            // verification, since testing now would prove the old credential. The test runs
            // with what the store holds now, so it never touches the keyring itself.
            const std::optional<std::string> credential =
                storeCredential(*secrets, fields, d.id, !d.keyFieldLabels.empty());
            if (!image && !speech) throw CloudEngineError::emptyResponse();
            CredentialProvider key = [credential]() -> std::optional<std::string> {
                if (!credential || credential->empty()) return std::nullopt;
                return credential;
            };
            std::string result;
            TimeLimit timeLimit(limit);
            // The user's time with the consent question is not the service's.
            ConsentCallback askUser;
            if (consent)
                askUser = [&timeLimit, consent](const std::string& name, std::stop_token stop) {
                    return timeLimit.paused([&] { return consent(name, stop); });
                };
            timeLimit.run([&](std::stop_token stop) {
                if (speech) {
                    const std::string audio =
                        d.id == YoudaoTTSService::serviceID
                            ? YoudaoTTSService(key, *session, tts.youdao)
                                  .synthesize(testSentence, "zh-Hans", askUser, stop)
                            : BaiduTTSService(key, *session, tts.baidu,
                                              tts.baiduOAuth ? *tts.baiduOAuth
                                                             : BaiduOAuth::shared())
                                  .synthesize(testSentence, askUser, stop);
                    if (audio.size() <= 200) throw CloudEngineError::emptyResponse();
                    return;
                }
                result =
                    d.id == BaiduOCRService::serviceID
                        ? BaiduOCRService(key, *session, ocr.baidu,
                                          ocr.baiduOAuth ? *ocr.baiduOAuth : BaiduOAuth::shared())
                              .recognize(*image, allowOwnImage, stop)
                        : TencentOCRService(key, *session, ocr.tencent)
                              .recognize(*image, allowOwnImage, stop);
                if (result.empty()) throw CloudEngineError::emptyResponse();
            });
            return result;
        },
        [this, d](std::optional<std::string> recognised, std::exception_ptr error) {
            running_.erase(d.id);
            if (!recognised) {
                // What was stored stays, and so do the switch and the speech service: the
                // user corrects a field. A refused store says so in the keyring's own sentence.
                emit finished(d.id, false, ServiceFailureWording::auxFailure(error));
                return;
            }
            emit finished(d.id, true, succeed(d, *recognised));
        });
    return true;
}

std::string AuxServiceVerification::succeed(const AuxServiceDescriptor& d,
                                            const std::string& recognised) {
    if (d.category == AuxServiceDescriptor::Category::tts) {
        deps_.settings->setTTSServiceID(d.id);
        if (deps_.applyTTSService) deps_.applyTTSService();
        // Spoken through the service just installed, behind the consent question.
        if (deps_.speech) deps_.speech().speak(testSentence, std::nullopt);
        return "验证通过，已设为朗读服务";
    }
    deps_.engines->setEnabled(d.id, true);
    return "验证通过，已启用（识别到：" + unicode::graphemePrefix(recognised, 12) + "…）";
}

} // namespace quillora::app
