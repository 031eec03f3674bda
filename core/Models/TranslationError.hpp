/*
 * Represents a general translation failure as a DomainError whose numeric code and Chinese message
 * both follow from one kind.
 */
#pragma once

#include "core/Errors/DomainError.hpp"

#include <string>

namespace quillora {

// Failures that belong to no single engine. The code is the kind's number.
class TranslationError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Translation";

    // The order here sets the error codes: noEngineAvailable is 0 and emptyInput is 2, so
    // inserting a kind before the end renumbers those after it.
    enum class Kind { noEngineAvailable, privacyModeBlockedCloud, emptyInput };

    // messageFor runs before kind_ is initialised, so it has to work from its argument.
    explicit TranslationError(Kind kind)
        : DomainError(errorDomain, static_cast<long>(kind), messageFor(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool operator==(const TranslationError& other) const { return kind_ == other.kind_; }

    static TranslationError emptyInput() { return TranslationError(Kind::emptyInput); }

private:
    static std::string messageFor(Kind kind) {
        switch (kind) {
        case Kind::noEngineAvailable:
            return "没有可用的翻译引擎";
        case Kind::privacyModeBlockedCloud:
            return "隐私模式拦截了云端引擎";
        case Kind::emptyInput:
            return "没有要翻译的文字";
        }
        return {};
    }

    Kind kind_;
};

} // namespace quillora
