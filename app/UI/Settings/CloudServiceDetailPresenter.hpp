#pragma once

#include "app/UI/Settings/CloudServiceDetailView.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {
class NetworkService;
}

namespace quillora::app {

class CloudServiceDetailView;
class CloudServiceVerification;
class EngineManager;
class ServiceEnablement;

// Runs one cloud translation service's pane: fills it from the stored overrides and enabled
// state, and its credential inputs from the keyring, read off the interface thread; "验证并启用"
// stores the inputs (emptied ones remove the credential) and then runs the test, whose outcome
// the pane shows, and is not taken while the inputs do not hold the stored credential; the
// header switch follows the enabled set and refuses to switch on a service that needs a
// credential only while its inputs are empty (inputs not read leave it to the stored
// credential); the local server's models come from its "/api/tags", a newer request winning
// over an older reply. Lives as a child of the view; everything else is borrowed. Interface
// thread only.
class CloudServiceDetailPresenter final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        EngineManager* engines = nullptr;
        ServiceEnablement* enablement = nullptr;
        CloudServiceVerification* verification = nullptr;
        NetworkService* session = nullptr;
        std::function<void(const std::string& url)> openURL;
    };

    CloudServiceDetailPresenter(CloudServiceDetailView& view, Dependencies dependencies);

    void verify();
    void requestEnabled(bool on);
    // Fetches the local server's model list for the endpoint now in the pane.
    void loadLocalModels();

signals:
    // A model-list request ended (shown or dropped as outdated); for tests.
    void modelListSettled();

private:
    // The credential inputs hold the stored credential.
    bool credentialRead() const;

    CloudServiceDetailView& view_;
    Dependencies deps_;
    // The verify row's line of the last switch-on the keyring refused; idle when none stands.
    VerifyStatus keyringRefusal_;
    std::uint64_t modelListRequest_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
