#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// One translation direction of the on-device translator, in the program's language tags
// ("en", "es"; a language without a two-letter tag keeps its three-letter code).
struct SystemLanguageDirection {
    std::string source;
    std::string target;

    bool operator==(const SystemLanguageDirection&) const = default;
};

// Whether the on-device translator can translate a direction on this machine.
struct SystemLanguageAvailability {
    enum class Status {
        installed,   // the language data is on the machine
        supported,   // a package provides it, but it is not installed
        unsupported, // nothing provides it
    };

    Status status = Status::unsupported;
    // For `supported`: the distribution package to install (e.g. "apertium-fr-es").
    std::optional<std::string> package;

    static SystemLanguageAvailability installed() { return {Status::installed, std::nullopt}; }
    static SystemLanguageAvailability supported(std::string package) {
        return {Status::supported, std::move(package)};
    }
    static SystemLanguageAvailability unsupported() { return {Status::unsupported, std::nullopt}; }

    bool operator==(const SystemLanguageAvailability&) const = default;
};

// The port to the machine's on-device translator (implemented over Apertium in
// platform/translation). Languages are the program's tags. Implementations are thread-safe;
// the blocking calls run off the interface thread and stop early when `stop` is requested
// (throwing CancellationError). They never install anything.
class SystemTranslator {
public:
    virtual ~SystemTranslator() = default;

    virtual SystemLanguageAvailability availability(const std::string& source,
                                                    const std::string& target) const = 0;
    // The directions whose language data is installed.
    virtual std::vector<SystemLanguageDirection> installedDirections() const = 0;
    // The directions a package provides that is not installed.
    virtual std::vector<SystemLanguageDirection> supportedDirections() const = 0;

    // Gets a direction ready, so that its first translation is fast. Throws
    // SystemTranslationError when the direction is not installed (its message tells the user
    // which package to install) or not supported.
    virtual void prepare(const std::string& source, const std::string& target,
                         std::stop_token stop) = 0;

    // Translates `text`. An absent language means "choose for me", which a translator that
    // cannot detect or choose answers with SystemTranslationError. Throws SystemTranslationError
    // for a direction that is not installed and for a translator that failed.
    virtual std::string translate(const std::string& text, const std::optional<std::string>& source,
                                  const std::optional<std::string>& target,
                                  std::stop_token stop) = 0;
};

} // namespace quillora
