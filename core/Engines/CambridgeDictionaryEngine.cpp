/*
 * Looks a term up on a dictionary web page and returns the parsed entry. Both public look-ups run
 * through lookUp, which checks for blank input and privacy mode, tries the cache, asks for consent
 * if it was given a callback, then fetches, parses and stores. The order matters: a cached word
 * needs no consent, yet privacy mode hides it as well. The path helpers are static and hold no
 * state.
 */
#include "core/Engines/CambridgeDictionaryEngine.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CambridgeParser.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Models/TranslationError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

namespace quillora {

CambridgeDictionaryEngine::CambridgeDictionaryEngine(NetworkService& session, std::string endpoint,
                                                     CambridgeEntryCache& cache)
    : session_(&session), endpoint_(std::move(endpoint)), cache_(&cache) {}

std::string CambridgeDictionaryEngine::dictionaryPath(const std::string& targetLanguage) {
    if (targetLanguage == "zh-Hant") return "english-chinese-traditional";
    if (targetLanguage == "zh-Hans" || targetLanguage == "zh") return "english-chinese-simplified";
    return "english";
}

// Builds one safe path segment: " Give Up " becomes "give-up", "and/or" becomes "and%2For" and
// ".." becomes "%2E%2E". Each inner space gives its own hyphen, so two spaces give two.
std::string CambridgeDictionaryEngine::wordSlug(std::string_view term) {
    std::string slug = unicode::lowercased(unicode::trimmed(term));
    for (char& c : slug)
        if (c == ' ') c = '-';
    std::string encoded;
    // percentEncode keeps "." as unreserved; encoded, ".." can no longer be a dot segment that
    // the URL parser would resolve into a parent path.
    for (char c : percentEncode(slug)) {
        if (c == '.')
            encoded += "%2E";
        else
            encoded += c;
    }
    return encoded;
}

std::string CambridgeDictionaryEngine::pageURL(std::string_view endpoint, std::string_view term,
                                               std::string_view dictionary) {
    std::string url(endpoint);
    url += "/dictionary/";
    url += dictionary;
    url += '/';
    url += wordSlug(term);
    return url;
}

std::optional<CambridgeEntry>
CambridgeDictionaryEngine::cachedEntry(const std::string& term, const std::string& dictionary) {
    // Reads the process-wide cache, not the one an engine was constructed with. The term is passed
    // on as given, so callers supply the trimmed, lower-cased form that lookUp stores under.
    return CambridgeEntryCache::shared().entry(term, dictionary);
}

void CambridgeDictionaryEngine::storeEntry(const CambridgeEntry& entry, const std::string& term,
                                           const std::string& dictionary) {
    CambridgeEntryCache::shared().store(entry, term, dictionary);
}

TranslationResult CambridgeDictionaryEngine::translate(const TranslationRequest& request,
                                                       std::stop_token stop) const {
    // The null callback means that no question is asked here; the gate around the engine must
    // already have asked it.
    CambridgeEntry found = lookUp(request.text, request.targetLanguage, nullptr, stop);
    return {found.asText(), engineID, processingPath(), 0};
}

CambridgeEntry CambridgeDictionaryEngine::entry(const std::string& term,
                                                const std::string& targetLanguage,
                                                const ConsentCallback& consent,
                                                std::stop_token stop) const {
    return lookUp(term, targetLanguage, &consent, stop);
}

CambridgeEntry CambridgeDictionaryEngine::lookUp(const std::string& term,
                                                 const std::string& targetLanguage,
                                                 const ConsentCallback* consent,
                                                 std::stop_token stop) const {
    std::string trimmed = unicode::trimmed(term);
    if (trimmed.empty()) throw TranslationError::emptyInput();
    // Checked before the cache, so that privacy mode shows no dictionary content at all.
    if (PrivacyGuard::shared().isPrivacyMode()) throw CloudEngineError::privacyBlocked();

    std::string dictionary = dictionaryPath(targetLanguage);
    // Lower-casing lets "Run" and " run " share one entry. The dictionary path is the other half
    // of the key, so the same word looked up for another target language is kept apart.
    std::string cacheTerm = unicode::lowercased(trimmed);
    if (auto hit = cache_->entry(cacheTerm, dictionary)) return *hit;

    std::string url = pageURL(endpoint_, trimmed, dictionary);
    EndpointURL::require(url);

    // A cached entry sends nothing; a fetch sends the word to the dictionary site, so it asks.
    if (consent) {
        // An empty callback counts as a refusal, so a caller that forgets to supply one cannot
        // send the word.
        if (!*consent || !(*consent)(name, stop)) throw CloudEngineError::consentDenied();
        // The question may stay open for a while; a stop requested meanwhile ends the look-up
        // before the request goes out.
        throwIfCancelled(stop);
    }

    HTTPRequest request = HTTPRequest::get(url);
    request.setHeader("User-Agent", userAgent);
    request.setHeader("Accept", "text/html");
    request.timeout = requestTimeout;
    request.maxBodyBytes = maxPageBytes;
    HTTPResponse response = session_->data(request, stop);
    // Must come before parsing, so that an error page is neither read as an entry nor cached.
    ensureOK(response);

    // The body is repaired to valid UTF-8 first, so stray bytes in a page do not fail the whole
    // look-up.
    std::optional<CambridgeEntry> parsed =
        CambridgeParser::parse(unicode::lossyUTF8(response.body));
    if (!parsed) throw CloudEngineError::emptyResponse();
    // Reached only with a parsed entry: a page without one has thrown above and will be fetched
    // again next time.
    cache_->store(*parsed, cacheTerm, dictionary);
    return *parsed;
}

} // namespace quillora
