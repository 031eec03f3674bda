/*
 * Holds at most one waiting text: hand() and propose() replace it and its flags before signalling,
 * and take() empties it.
 */
#include "app/UI/Main/MainInputBridge.hpp"

namespace quillora::app {

void MainInputBridge::hand(std::string text, bool isOCR) {
    pendingText_ = std::move(text);
    pendingIsOCR_ = isOCR;
    pendingTranslates_ = true;
    emit pendingTextChanged();
}

void MainInputBridge::propose(std::string text) {
    pendingText_ = std::move(text);
    pendingIsOCR_ = false;
    pendingTranslates_ = false;
    emit pendingTextChanged();
}

std::optional<std::string> MainInputBridge::take() {
    auto text = std::move(pendingText_);
    // A moved-from optional still has a value, so reset() is what empties the bridge.
    pendingText_.reset();
    pendingIsOCR_ = false;
    pendingTranslates_ = true;
    return text;
}

} // namespace quillora::app
