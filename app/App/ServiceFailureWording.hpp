#pragma once

#include <exception>
#include <string>

namespace quillora::app {

// The one-line reasons the services pages give when a verification, a model list or the read
// of a stored credential failed.
struct ServiceFailureWording {
    // A translation service's test: a missing credential, a missing local model, the
    // service's own error, a connection that was refused or found no host (worded for the
    // local server or for the internet), a time-out, an address the transport policy refuses
    // (plain http to a public host), and "连接失败：" with the reason for anything else.
    // Both also word the verification's own failures: the keyring's own sentence when it
    // refused the credential or could not give it back (it says what was not done, once), and
    // a test that found no thread to run on.
    static std::string cloudFailure(std::exception_ptr error, bool isLocalService);
    // A recognition or speech service's test: "请先填写完整凭据" for a missing credential, the
    // service's own error, "连接失败：" with the reason for anything else.
    static std::string auxFailure(std::exception_ptr error);
    // A pane's read of the stored credential: the keyring's own sentence, a read that found no
    // thread to run on, else "未能读取凭据：" with the reason.
    static std::string credentialReadFailure(std::exception_ptr error);
};

} // namespace quillora::app
