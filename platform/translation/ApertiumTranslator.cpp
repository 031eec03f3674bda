/*
 * Turns a pair of language tags into an Apertium mode file and sends text through the long-lived
 * pipeline kept for that file. A request maps both tags to Apertium codes, scans the modes folder
 * afresh and then takes its pipeline from a map keyed by mode file path; the pipelines are kept
 * between calls, the scan is not. The mutex guards that map and is not held while text is
 * translated, so a slow request in one direction does not hold up another. Pipelines are handed
 * out as shared pointers, so one dropped from the map lives on until its last request returns.
 */
#include "platform/translation/ApertiumTranslator.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"

#include <algorithm>
#include <set>

namespace quillora::platform {

namespace fs = std::filesystem;

ApertiumTranslator::ApertiumTranslator() : ApertiumTranslator(Options{}) {}

ApertiumTranslator::ApertiumTranslator(Options options) : options_(std::move(options)) {}

ApertiumTranslator::~ApertiumTranslator() {
    closePipelines();
}

// The static holds a reference of its own, so the pipelines stay up between callers until the
// program exits.
std::shared_ptr<ApertiumTranslator> ApertiumTranslator::shared() {
    static auto translator = std::make_shared<ApertiumTranslator>();
    return translator;
}

std::map<ApertiumTranslator::Codes, fs::path> ApertiumTranslator::installedModes() const {
    std::map<Codes, fs::path> modes;
    std::map<Codes, bool> plain;
    // With an error code instead of exceptions, a missing folder gives an empty map, and an error
    // midway ends the scan with what was found so far.
    std::error_code ec;
    for (fs::directory_iterator it(options_.modesDirectory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != ".mode") continue;
        auto name = ApertiumLanguagePairs::parseModeName(file.stem().string());
        if (!name) continue;
        Codes key{name->source, name->target};
        bool isPlain = name->variant.empty();
        // Folder order is unspecified, so either file may come first: after spa-eng_US.mode,
        // spa-eng.mode replaces it because it is plain; in the opposite order no condition below
        // holds and the plain one stays.
        auto found = modes.find(key);
        // Plain before variant; among equals the first name in order, so the choice is stable.
        if (found == modes.end() || (isPlain && !plain[key]) ||
            (isPlain == plain[key] && file.filename() < found->second.filename())) {
            modes[key] = file;
            plain[key] = isPlain;
        }
    }
    return modes;
}

std::optional<ApertiumTranslator::Codes>
ApertiumTranslator::codes(const std::string& source, const std::string& target) const {
    auto s = ApertiumLanguagePairs::apertiumCode(source);
    auto t = ApertiumLanguagePairs::apertiumCode(target);
    if (!s || !t) return std::nullopt;
    return Codes{*s, *t};
}

// Takes the scan from the caller, so that supportedDirections() can test many pairs against one
// reading of the folder.
SystemLanguageAvailability
ApertiumTranslator::availability(const Codes& codes, const std::map<Codes, fs::path>& modes) const {
    if (modes.count(codes)) return SystemLanguageAvailability::installed();
    auto package = ApertiumLanguagePairs::packageFor(codes.first, codes.second);
    // An installed package without this direction's mode does not provide it.
    std::error_code ec;
    if (package && !fs::exists(options_.dataDirectory / *package, ec))
        return SystemLanguageAvailability::supported(*package);
    return SystemLanguageAvailability::unsupported();
}

SystemLanguageAvailability ApertiumTranslator::availability(const std::string& source,
                                                            const std::string& target) const {
    auto c = codes(source, target);
    if (!c) return SystemLanguageAvailability::unsupported();
    return availability(*c, installedModes());
}

// Follows the order of the map: by source code, then by target code.
std::vector<SystemLanguageDirection> ApertiumTranslator::installedDirections() const {
    std::vector<SystemLanguageDirection> directions;
    for (const auto& [codes, file] : installedModes()) {
        directions.push_back({ApertiumLanguagePairs::languageTag(codes.first),
                              ApertiumLanguagePairs::languageTag(codes.second)});
    }
    return directions;
}

std::vector<SystemLanguageDirection> ApertiumTranslator::supportedDirections() const {
    auto modes = installedModes();
    std::set<Codes> seen;
    std::vector<SystemLanguageDirection> directions;
    for (const auto& d : ApertiumLanguagePairs::packagedDirections()) {
        Codes key{d.source, d.target};
        // A direction may be listed more than once; it is looked at the first time, whatever the
        // outcome.
        if (!seen.insert(key).second) continue;
        // Drops installed directions as well as those whose package is present without the mode,
        // which leaves what installing a package could add.
        if (availability(key, modes).status != SystemLanguageAvailability::Status::supported)
            continue;
        directions.push_back({ApertiumLanguagePairs::languageTag(d.source),
                              ApertiumLanguagePairs::languageTag(d.target)});
    }
    return directions;
}

std::shared_ptr<ApertiumPipeline>
ApertiumTranslator::pipeline(const std::optional<std::string>& source,
                             const std::optional<std::string>& target) {
    // Apertium neither detects a language nor picks a target for the user.
    if (!source || !target) throw SystemTranslationError::unsupportedDirection();
    auto c = codes(*source, *target);
    if (!c) throw SystemTranslationError::unsupportedDirection();
    auto modes = installedModes();
    auto found = modes.find(*c);
    if (found == modes.end()) {
        // Without a mode file this picks the error: one that names the package to install, or one
        // that says the direction cannot be had.
        auto a = availability(*c, modes);
        if (a.status == SystemLanguageAvailability::Status::supported)
            throw SystemTranslationError::packNotInstalled(a.package);
        throw SystemTranslationError::unsupportedDirection();
    }
    std::lock_guard guard(mutex_);
    // A new key starts with a null pointer, filled on the next line under the same lock, so two
    // threads asking at once share one pipeline. Making it is cheap, as its process starts with
    // the first request.
    auto& slot = pipelines_[found->second];
    if (!slot) slot = std::make_shared<ApertiumPipeline>(found->second);
    return slot;
}

void ApertiumTranslator::prepare(const std::string& source, const std::string& target,
                                 std::stop_token stop) {
    pipeline(source, target)->warmUp(std::move(stop));
}

// The temporary shared pointer keeps the pipeline alive until the answer is back, even if
// closePipelines() empties the map meanwhile.
std::string ApertiumTranslator::translate(const std::string& text,
                                          const std::optional<std::string>& source,
                                          const std::optional<std::string>& target,
                                          std::stop_token stop) {
    // Another program's output: a bad byte reads as U+FFFD, not as a failed request later.
    return unicode::lossyUTF8(pipeline(source, target)->translate(text, std::move(stop)));
}

void ApertiumTranslator::closePipelines() {
    std::map<fs::path, std::shared_ptr<ApertiumPipeline>> pipelines;
    {
        std::lock_guard guard(mutex_);
        // Once the map is empty, a request arriving during the closing below gets a new pipeline
        // instead of one that is being killed.
        pipelines.swap(pipelines_);
    }
    // Outside the lock: closing waits for a request in flight to give its pipeline back.
    for (auto& [file, p] : pipelines)
        p->close();
}

std::optional<pid_t> ApertiumTranslator::pipelineProcessGroup(const std::string& source,
                                                              const std::string& target) const {
    auto c = codes(source, target);
    if (!c) return std::nullopt;
    auto modes = installedModes();
    auto found = modes.find(*c);
    if (found == modes.end()) return std::nullopt;
    std::lock_guard guard(mutex_);
    // A plain find, unlike the lookup in pipeline(), adds no entry, so asking for the group does
    // not create a pipeline.
    auto p = pipelines_.find(found->second);
    if (p == pipelines_.end()) return std::nullopt;
    return p->second->processGroup();
}

} // namespace quillora::platform
