/*
 * Connects one service's pane to the stored credential and to the verification object.
 * Construction starts the credential read, restores the look of a test already in progress and
 * subscribes to results. After that a press travels from the view's signal to verify(), and the
 * outcome comes back through finished to the status row.
 */
#include "app/UI/Settings/AuxServiceDetailPresenter.hpp"

#include "app/App/AuxServiceVerification.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Settings/AuxServiceDetailView.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/CredentialReader.hpp"

namespace quillora::app {

AuxServiceDetailPresenter::AuxServiceDetailPresenter(AuxServiceDetailView& view,
                                                     EngineManager& engines,
                                                     AuxServiceVerification& verification)
    : QObject(&view), view_(view), verification_(verification) {
    const AuxServiceDescriptor& d = view.descriptor();
    (new CredentialReader(*view.credentials(), engines.config().secrets(), d.id,
                          d.keyFieldLabels.size()))
        ->read();
    if (verification.isRunning(d.id)) view.setStatus({VerifyStatus::Kind::testing, {}});
    connect(&view, &AuxServiceDetailView::verifyRequested, this,
            &AuxServiceDetailPresenter::verify);
    const std::string id = d.id;
    // Results arrive for whichever service was tested, so those carrying another identifier are
    // dropped before they reach this pane.
    connect(&verification, &AuxServiceVerification::finished, this,
            [this, id](const std::string& serviceID, bool passed, const std::string& message) {
                if (serviceID != id) return;
                view_.setStatus(
                    {passed ? VerifyStatus::Kind::ok : VerifyStatus::Kind::failed, message});
            });
}

void AuxServiceDetailPresenter::verify() {
    // Inputs that do not hold the stored credential (not read yet, or unreadable) would store
    // their emptiness over it.
    if (view_.credentials()->stored() != CredentialInputs::Stored::read) return;
    // Shown before start() so that an outcome reported during that call replaces the testing line
    // instead of being overwritten by it.
    view_.setStatus({VerifyStatus::Kind::testing, {}});
    verification_.start(view_.descriptor(), view_.fields());
}

} // namespace quillora::app
