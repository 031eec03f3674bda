#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// One candidate language of a text and how probable the recogniser thinks it is.
struct LanguageHypothesis {
    // A BCP 47 style tag: "en", "fr", "ja", ...; Chinese as "zh"/"zh-Hans" or "zh-Hant".
    std::string language;
    // In 0...1.
    double probability = 0;
    bool operator==(const LanguageHypothesis&) const = default;
};

// The port to a statistical language identifier (CLD2 in the platform layer). Implementations
// keep no state between calls and must be safe to call from several threads at once.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;

    // At most `maximum` candidate languages of the UTF-8 text, in the recogniser's own order
    // (usually most probable first); possibly none, for instance when the text is too short to
    // judge. Never throws.
    virtual std::vector<LanguageHypothesis> languageHypotheses(std::string_view text,
                                                               std::size_t maximum) const = 0;

    // The process's recogniser, installed once by the composition root. Until one is installed
    // shared() is null and language detection falls back to its script rules alone.
    static void setShared(std::shared_ptr<const LanguageRecognizer> recognizer);
    static std::shared_ptr<const LanguageRecognizer> shared();
};

// A recogniser that never recognises anything: detection by script evidence only.
class NoLanguageRecognizer final : public LanguageRecognizer {
public:
    std::vector<LanguageHypothesis> languageHypotheses(std::string_view,
                                                       std::size_t) const override {
        return {};
    }
};

} // namespace quillora
