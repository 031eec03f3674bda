// Threads: each read runs on a background thread of its own (runOffMainThread) over a copy of
// the service id and the shared secret store, which any thread may use; the store's own time
// limit ends a read the keyring never answers. Its answer comes back to the interface thread
// through postWhileAlive and is dropped there once this reader (its pane) is gone. The request
// number is written and compared on the interface thread only, so an older read that answers
// after a newer one began is dropped and nothing is shared with the thread. A read that cannot
// start answers with the start failure like any other failed read, so the inputs never stay
// waiting: every path ends in setFields() or setUnreadable().
#include "app/UI/Settings/CredentialReader.hpp"

#include "app/App/ServiceFailureWording.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <optional>
#include <utility>

namespace quillora::app {

CredentialReader::CredentialReader(CredentialInputs& inputs, std::shared_ptr<SecretStore> secrets,
                                   std::string serviceID, std::size_t fieldCount)
    : QObject(&inputs), inputs_(inputs), secrets_(std::move(secrets)),
      serviceID_(std::move(serviceID)), fieldCount_(fieldCount) {
    connect(&inputs, &CredentialInputs::rereadRequested, this, &CredentialReader::read);
}

void CredentialReader::read() {
    const std::uint64_t request = ++request_;
    inputs_.setReading();
    runOffMainThread(
        alive_, [secrets = secrets_, id = serviceID_] { return secrets->readSecret(id); },
        [this, request](std::optional<std::optional<std::string>> stored,
                        std::exception_ptr error) {
            if (request != request_) return;
            if (!stored) {
                inputs_.setUnreadable(ServiceFailureWording::credentialReadFailure(error));
                return;
            }
            inputs_.setFields(CloudCredential::fields(*stored, fieldCount_));
        });
}

} // namespace quillora::app
