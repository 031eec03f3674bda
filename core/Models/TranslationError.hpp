#pragma once

#include <exception>

namespace quillora {

// Failures that belong to no single engine. The wording users see comes from the error
// advice (FriendlyErrors), not from here.
class TranslationError : public std::exception {
public:
    enum class Kind { noEngineAvailable, privacyModeBlockedCloud, emptyInput };

    explicit TranslationError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override {
        switch (kind_) {
        case Kind::noEngineAvailable:
            return "没有可用的翻译引擎";
        case Kind::privacyModeBlockedCloud:
            return "隐私模式拦截了云端引擎";
        case Kind::emptyInput:
            return "没有要翻译的文字";
        }
        return "";
    }
    bool operator==(const TranslationError& other) const { return kind_ == other.kind_; }

    static TranslationError emptyInput() { return TranslationError(Kind::emptyInput); }

private:
    Kind kind_;
};

} // namespace quillora
