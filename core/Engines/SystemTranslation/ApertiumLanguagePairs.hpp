#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// What the on-device translator (Apertium) can offer: the language codes it uses, the
// translation pairs Debian 12 packages, and the names of its mode files. Pure data; the
// platform layer looks at what is actually installed.
class ApertiumLanguagePairs {
public:
    // One Debian package of translation data between two languages (three-letter codes).
    struct Package {
        std::string_view name; // "apertium-eng-spa"
        std::string_view first;
        std::string_view second;
        // False for the few pairs that translate only from `first` into `second`.
        bool bothWays;
    };

    // A mode file name ("eng-spa", "spa-eng_US", "fr-es") read as a direction.
    struct ModeName {
        std::string source; // three-letter codes
        std::string target;
        std::string variant; // "US" for "spa-eng_US"; empty for the plain mode

        bool operator==(const ModeName&) const = default;
    };

    // The translation pairs of Debian 12 (bookworm), transitional alias packages left out.
    static const std::vector<Package>& debianPackages();

    // The three-letter code of a language tag ("en", "en-US", "zh-Hans", "pt_BR") or of a code
    // as mode and package names write it ("eng", "es"); absent for a language Apertium has no
    // data for in Debian and the program does not name.
    static std::optional<std::string> apertiumCode(std::string_view tagOrCode);
    // The program's tag of a three-letter code ("eng" → "en"); the code itself when the
    // language has no two-letter tag ("frp", "szl").
    static std::string languageTag(std::string_view code);

    // The package that provides a direction (three-letter codes), if Debian packages one.
    static std::optional<std::string> packageFor(std::string_view sourceCode,
                                                 std::string_view targetCode);
    // Every direction some Debian package provides, as (source, target) three-letter codes.
    static std::vector<ModeName> packagedDirections();

    // Reads a mode file name (without ".mode"); absent for names that are not a translation
    // direction between two known languages.
    static std::optional<ModeName> parseModeName(std::string_view name);
};

} // namespace quillora
