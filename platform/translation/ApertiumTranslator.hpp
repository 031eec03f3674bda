#pragma once

#include "core/Engines/SystemTranslation/ApertiumLanguagePairs.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "platform/translation/ApertiumPipeline.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora::platform {

// The on-device translator over Apertium. A direction is installed when its mode file is in
// the modes folder; it is supported when a Debian package that is not installed provides it
// (its preparation names the package and the apt command; nothing here installs anything);
// everything else is unsupported. The folder is read on every call, so a package installed
// while the program runs is found by the next request.
//
// Keeps one long-lived pipeline per direction, started on first use. Thread-safe; requests of
// one direction are served one at a time, different directions in parallel.
class ApertiumTranslator final : public SystemTranslator {
public:
    struct Options {
        std::filesystem::path modesDirectory = "/usr/share/apertium/modes";
        // Where installed pair packages keep their data (/usr/share/apertium/apertium-eng-spa).
        std::filesystem::path dataDirectory = "/usr/share/apertium";
    };

    ApertiumTranslator();
    explicit ApertiumTranslator(Options options);
    // Closes every pipeline.
    ~ApertiumTranslator() override;

    // The process's translator.
    static std::shared_ptr<ApertiumTranslator> shared();

    SystemLanguageAvailability availability(const std::string& source,
                                            const std::string& target) const override;
    std::vector<SystemLanguageDirection> installedDirections() const override;
    std::vector<SystemLanguageDirection> supportedDirections() const override;
    // Starts the direction's pipeline and warms it up (the first request of a pipeline costs
    // about 0.25 s, later ones 2-3 ms).
    void prepare(const std::string& source, const std::string& target,
                 std::stop_token stop) override;
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, std::stop_token stop) override;

    // Kills every running pipeline; the next request of a direction starts it again.
    void closePipelines();
    // The process group of a direction's running pipeline. For tests and benchmarks.
    std::optional<pid_t> pipelineProcessGroup(const std::string& source,
                                              const std::string& target) const;

private:
    using Codes = std::pair<std::string, std::string>;
    // Installed directions (three-letter codes) to their mode files; a plain mode is preferred
    // over a variant ("spa-eng" over "spa-eng_US").
    std::map<Codes, std::filesystem::path> installedModes() const;
    std::optional<Codes> codes(const std::string& source, const std::string& target) const;
    SystemLanguageAvailability
    availability(const Codes& codes, const std::map<Codes, std::filesystem::path>& modes) const;
    // The direction's pipeline; throws SystemTranslationError when it is not installed.
    std::shared_ptr<ApertiumPipeline> pipeline(const std::optional<std::string>& source,
                                               const std::optional<std::string>& target);

    Options options_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<ApertiumPipeline>> pipelines_;
};

} // namespace quillora::platform
