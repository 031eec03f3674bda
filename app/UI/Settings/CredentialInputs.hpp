#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillora::app {

// The credential inputs of a service's pane: one block per field label (the label, a masked
// input and its reveal button). The stored credential's pieces fill them by position; pieces
// past the labels are kept unseen and handed back, so a save never drops them.
//
// While the stored credential is being read, and after a read that failed, the inputs hold
// nothing and take nothing: a value that is not known yet, or could not be read, is never shown
// as empty (a press would store the emptiness). A line below them says the keyring is being
// read, or why it could not be, with "重新读取".
class CredentialInputs final : public QWidget {
    Q_OBJECT
public:
    enum class Stored { read, reading, unreadable };

    explicit CredentialInputs(const std::vector<std::string>& labels, QWidget* parent = nullptr);

    // The stored credential's pieces; the inputs are `read` from now on.
    void setFields(const std::vector<std::string>& fields);
    std::vector<std::string> fields() const;
    // The read of the stored credential has begun, or has failed with `message`.
    void setReading();
    void setUnreadable(const std::string& message);
    // `read` until a read begins.
    Stored stored() const { return stored_; }

    // Null past the labels.
    QLineEdit* input(int index) const;
    QToolButton* revealButton(int index) const;
    QLabel* storedStatus() const { return statusText_; }
    QPushButton* rereadButton() const { return reread_; }

signals:
    void rereadRequested();
    void storedChanged();

private:
    void showStored(Stored stored, const std::string& message);

    std::vector<QLineEdit*> inputs_;
    std::vector<QToolButton*> reveals_;
    std::vector<std::string> surplus_;
    Stored stored_ = Stored::read;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* reread_ = nullptr;
};

} // namespace quillora::app
