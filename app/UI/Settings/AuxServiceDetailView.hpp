#pragma once

#include "app/UI/Settings/CloudServiceDetailView.hpp"
#include "core/Engines/Auxiliary/AuxServiceDescriptor.hpp"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillora::app {

class CredentialInputs;

// The detail pane of one cloud recognition or speech service: its header, what the service is
// for, one masked input per credential field with a reveal button, and the verify row, whose
// button waits for the stored credential to be read. It only shows values and reports the
// button; values set from code never come back as choices.
// Interface thread only.
class AuxServiceDetailView final : public QWidget {
    Q_OBJECT
public:
    explicit AuxServiceDetailView(const AuxServiceDescriptor& descriptor,
                                  QWidget* parent = nullptr);

    const AuxServiceDescriptor& descriptor() const { return descriptor_; }
    // The credential inputs; entries past the labels are kept unseen and handed back.
    void setFields(const std::vector<std::string>& fields);
    std::vector<std::string> fields() const;
    void setStatus(const VerifyStatus& status);
    const VerifyStatus& status() const { return status_; }

    // The credential inputs, with the state of their read from the keyring.
    CredentialInputs* credentials() const { return credentials_; }
    QLineEdit* fieldInput(int index) const;
    QToolButton* revealButton(int index) const;
    QPushButton* verifyButton() const { return verify_; }
    QLabel* statusLabel() const { return statusText_; }

signals:
    void verifyRequested();

private:
    AuxServiceDescriptor descriptor_;
    CredentialInputs* credentials_ = nullptr;
    QPushButton* verify_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    VerifyStatus status_;
};

} // namespace quillora::app
