#pragma once

#include "core/Engines/CambridgeEntry.hpp"
#include "core/Engines/CambridgeEntryCache.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Looks an English word or phrase up on the word page of the online English dictionary with
// Chinese translations, and reads the page into a CambridgeEntry.
//
// Two ways in: as the engine "dict.cambridge" (translate returns the entry's plain text; the
// shell wraps it in the cloud-consent gate like any cloud engine), and directly through
// entry(), which the dictionary card uses and which asks the same consent question itself
// before the word leaves the machine. Both refuse while privacy mode is on, cached words too.
class CambridgeDictionaryEngine final : public TranslationEngine {
public:
    static constexpr const char* engineID = EngineIDs::cambridgeDictionary;
    static constexpr const char* name = "剑桥词典";
    // Scheme and host of the dictionary site.
    static constexpr const char* defaultEndpoint = "https://dictionary.cambridge.org";
    // Word pages are a few hundred KiB; anything far beyond that is not a word page.
    static constexpr std::uint64_t maxPageBytes = 8ull * 1024 * 1024;
    static constexpr std::chrono::seconds requestTimeout{5};
    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/17 Safari/605.1.15";

    // `session` and `cache` are borrowed and outlive the engine. `endpoint` is scheme, host and
    // optional port without a trailing "/"; tests point it at a loopback server.
    explicit CambridgeDictionaryEngine(NetworkService& session,
                                       std::string endpoint = defaultEndpoint,
                                       CambridgeEntryCache& cache = CambridgeEntryCache::shared());

    std::string id() const override { return engineID; }
    std::string displayName() const override { return name; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::dictionary(name); }

    // The entry of request.text for request.targetLanguage as plain text (asText). Asks no
    // consent of its own: the shell's consent gate around the engine does.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The direct look-up of the dictionary card. Fails with TranslationError::emptyInput for a
    // blank term, CloudEngineError::privacyBlocked while privacy mode is on (even for a cached
    // term), then answers from the cache; otherwise asks `consent` with the display name
    // (refusal or an empty callback: consentDenied, nothing sent) and fetches the page:
    // badURL, the session's own error, http(status) for 400 and above, emptyResponse for a
    // page without an entry. Blocking; `stop` cancels.
    CambridgeEntry entry(const std::string& term, const std::string& targetLanguage,
                         const ConsentCallback& consent, std::stop_token stop = {}) const;

    // "english-chinese-traditional" for "zh-Hant", "english-chinese-simplified" for "zh-Hans"
    // and "zh", "english" for anything else (exact, case-sensitive).
    static std::string dictionaryPath(const std::string& targetLanguage);
    // The page's last path segment: the term trimmed, lower-cased, spaces turned into "-", and
    // percent-encoded with only letters, digits, "-", "_" and "~" left as they are, so that no
    // "/", "?", "#" or dot segment of a captured text can change the path.
    static std::string wordSlug(std::string_view term);
    // endpoint + "/dictionary/" + dictionary + "/" + wordSlug(term).
    static std::string pageURL(std::string_view endpoint, std::string_view term,
                               std::string_view dictionary);

    // The shared cache, keyed by the lower-cased trimmed term and the dictionary path.
    static std::optional<CambridgeEntry> cachedEntry(const std::string& term,
                                                     const std::string& dictionary);
    static void storeEntry(const CambridgeEntry& entry, const std::string& term,
                           const std::string& dictionary);

private:
    // `consent` null: the caller has asked already (the gate around translate).
    CambridgeEntry lookUp(const std::string& term, const std::string& targetLanguage,
                          const ConsentCallback* consent, std::stop_token stop) const;

    NetworkService* session_;
    std::string endpoint_;
    CambridgeEntryCache* cache_;
};

} // namespace quillora
