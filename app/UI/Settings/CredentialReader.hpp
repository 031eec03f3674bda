#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillora {
class SecretStore;
}

namespace quillora::app {

class CredentialInputs;

// Fills a pane's credential inputs with the service's stored credential, read off the
// interface thread: a keyring may take seconds to answer, or never (its own time limit then
// ends the read). Meanwhile the inputs say the keyring is being read; then they hold the stored
// pieces, or say why the keyring could not be read and offer "重新读取", which reads again. Only
// the newest read's answer is shown. Lives as a child of the inputs; shares the store.
// Interface thread only.
class CredentialReader final : public QObject {
    Q_OBJECT
public:
    CredentialReader(CredentialInputs& inputs, std::shared_ptr<SecretStore> secrets,
                     std::string serviceID, std::size_t fieldCount);

    // Starts a read; the inputs hold nothing until it answers.
    void read();

private:
    CredentialInputs& inputs_;
    std::shared_ptr<SecretStore> secrets_;
    std::string serviceID_;
    std::size_t fieldCount_;
    std::uint64_t request_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
