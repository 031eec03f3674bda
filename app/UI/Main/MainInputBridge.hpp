#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace quillora::app {

// Hands a text (and whether it came from OCR) from the program to the main translator window,
// which takes it and clears the bridge. Interface thread only.
class MainInputBridge final : public QObject {
    Q_OBJECT
public:
    const std::optional<std::string>& pendingText() const { return pendingText_; }
    bool pendingIsOCR() const { return pendingIsOCR_; }
    // Whether the window translates the text when it takes it; false for a proposal.
    bool pendingTranslates() const { return pendingTranslates_; }
    // A text to translate at once.
    void hand(std::string text, bool isOCR);
    // A text from outside the program (another program's address): it waits in the input
    // until the user translates it.
    void propose(std::string text);
    // The text, once; the bridge is empty afterwards.
    std::optional<std::string> take();

signals:
    void pendingTextChanged();

private:
    std::optional<std::string> pendingText_;
    bool pendingIsOCR_ = false;
    bool pendingTranslates_ = true;
};

} // namespace quillora::app
