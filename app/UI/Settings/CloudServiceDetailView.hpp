#pragma once

#include "app/UI/Settings/ServiceComponents.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillora::app {

class CredentialInputs;

// The result line beside a verify button.
struct VerifyStatus {
    enum class Kind { idle, testing, ok, failed };
    Kind kind = Kind::idle;
    std::string message;
    bool operator==(const VerifyStatus&) const = default;
};

// The detail pane of one cloud translation service: the header with the service's enable
// switch, the notice on credentials (or on the local server) with the vendor's help link, one
// masked input per credential field with a reveal button, the endpoint and model inputs where
// the service allows them (for the local server also "获取本机模型" and the installed models),
// and the verify row, whose button waits for the stored credential to be read. It only shows
// values and reports choices; values set from code never come back as choices. Interface
// thread only.
class CloudServiceDetailView final : public QWidget {
    Q_OBJECT
public:
    // `helpLink` is the vendor's page, absent for none.
    CloudServiceDetailView(const CloudEngineDescriptor& descriptor,
                           const std::optional<std::string>& helpLink, QWidget* parent = nullptr);

    const CloudEngineDescriptor& descriptor() const { return descriptor_; }

    // The credential inputs; entries past the labels are kept unseen and handed back.
    void setFields(const std::vector<std::string>& fields);
    std::vector<std::string> fields() const;
    void setBaseURL(const std::string& url);
    std::string baseURL() const;
    void setModel(const std::string& model);
    std::string model() const;
    void setServiceEnabled(bool on);
    void setStatus(const VerifyStatus& status);
    const VerifyStatus& status() const { return status_; }
    // The names of the local server's models; none hides the menu.
    void setAvailableModels(const std::vector<std::string>& names);

    // The credential inputs, with the state of their read from the keyring.
    CredentialInputs* credentials() const { return credentials_; }
    QLineEdit* fieldInput(int index) const;
    QToolButton* revealButton(int index) const;
    QLineEdit* baseURLInput() const { return baseURL_; }
    QLineEdit* modelInput() const { return model_; }
    SwitchToggle* enableSwitch() const { return enable_; }
    QPushButton* verifyButton() const { return verify_; }
    QLabel* statusLabel() const { return statusText_; }
    QLabel* helpLink() const { return help_; }
    QPushButton* loadModelsButton() const { return loadModels_; }
    QToolButton* modelMenuButton() const { return modelMenu_; }

signals:
    void verifyRequested();
    void enableRequested(bool on);
    void loadModelsRequested();
    void helpRequested();

private:
    void addNotice(QVBoxLayout* column, const std::optional<std::string>& helpLink);
    void addCredentialFields(QVBoxLayout* column);
    void addEndpointFields(QVBoxLayout* column);

    CloudEngineDescriptor descriptor_;
    CredentialInputs* credentials_ = nullptr;
    QLineEdit* baseURL_ = nullptr;
    QLineEdit* model_ = nullptr;
    SwitchToggle* enable_ = nullptr;
    QPushButton* verify_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* help_ = nullptr;
    QPushButton* loadModels_ = nullptr;
    QToolButton* modelMenu_ = nullptr;
    VerifyStatus status_;
};

// Shows `status` in a status line's icon and text labels; `testingText` is the waiting line.
void showVerifyStatus(QLabel* icon, QLabel* text, const VerifyStatus& status, const QString& okText,
                      const QString& testingText);

} // namespace quillora::app
