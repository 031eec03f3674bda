#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;
class QToolButton;

namespace quillora::app {

// The credential inputs of a service's pane: one block per field label (the label, a masked
// input and its reveal button). The stored credential's pieces fill them by position; pieces
// past the labels are kept unseen and handed back, so a save never drops them.
class CredentialInputs final : public QWidget {
    Q_OBJECT
public:
    explicit CredentialInputs(const std::vector<std::string>& labels, QWidget* parent = nullptr);

    void setFields(const std::vector<std::string>& fields);
    std::vector<std::string> fields() const;
    // Null past the labels.
    QLineEdit* input(int index) const;
    QToolButton* revealButton(int index) const;

private:
    std::vector<QLineEdit*> inputs_;
    std::vector<QToolButton*> reveals_;
    std::vector<std::string> surplus_;
};

} // namespace quillora::app
