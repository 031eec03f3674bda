#include "app/UI/Settings/AuxServiceDetailPresenter.hpp"

#include "app/App/AuxServiceVerification.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Components/Confirmation.hpp"
#include "app/UI/Settings/AuxServiceDetailView.hpp"
#include "app/UI/Settings/CredentialRemoval.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Privacy/SecretStore.hpp"

namespace quillora::app {

AuxServiceDetailPresenter::AuxServiceDetailPresenter(AuxServiceDetailView& view,
                                                     EngineManager& engines,
                                                     AuxServiceVerification& verification)
    : QObject(&view), view_(view), verification_(verification) {
    const AuxServiceDescriptor& d = view.descriptor();
    view.setFields(CloudCredential::fields(engines.apiKey(d.id), d.keyFieldLabels.size()));
    if (verification.isRunning(d.id)) view.setStatus({VerifyStatus::Kind::testing, {}});
    connect(&view, &AuxServiceDetailView::verifyRequested, this,
            &AuxServiceDetailPresenter::verify);
    const std::string id = d.id;
    connect(&verification, &AuxServiceVerification::finished, this,
            [this, id](const std::string& serviceID, bool passed, const std::string& message) {
                if (serviceID != id) return;
                view_.setStatus(
                    {passed ? VerifyStatus::Kind::ok : VerifyStatus::Kind::failed, message});
            });
}

void AuxServiceDetailPresenter::verify() {
    if (verification_.asksForRemoval(view_.descriptor(), view_.fields())) {
        removeCredentialAfterAsking(
            view_, this, [this] { verification_.removeCredential(view_.descriptor()); },
            // What is left in the inputs is no credential: the test runs without one.
            [this] { runTest(std::vector<std::string>(view_.fields().size())); });
        return;
    }
    runTest(view_.fields());
}

void AuxServiceDetailPresenter::runTest(std::vector<std::string> fields) {
    view_.setStatus({VerifyStatus::Kind::testing, {}});
    verification_.start(view_.descriptor(), std::move(fields));
}

} // namespace quillora::app
