/*
 * Runs the dictionary engine against a local server and a cache owned by the test, so both what is
 * sent and what is remembered can be checked. A look-up normalises the term, refuses in privacy
 * mode, tries the cache, asks for consent, fetches the page, parses it and stores the entry. The
 * tests pin that order through request counts, the recorded consent questions and the cache
 * contents. The last two tests use the cache directly, for its eviction rule and for the
 * process-wide instance that engines share by default. Privacy mode is process-wide too, so the
 * fixture switches it off after each test.
 */
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/CambridgeParser.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Models/TranslationError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "tests/core/Engines/CambridgeFixtures.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace quillora;
using namespace std::chrono_literals;
using test::Gate;
using test::LoopbackServer;
using test::Reply;
using test::schedulePage;
using test::spellcheckPage;

namespace {

// Ends with a slash so that a test can append the encoded term directly.
const std::string simplified = "/dictionary/english-chinese-simplified/";

Reply page(const std::string& html) {
    return Reply::text(200, html, "text/html; charset=utf-8");
}

// Builds an entry by hand, so a test can fill the cache without a request or a parse.
CambridgeEntry wordEntry(const std::string& word) {
    return CambridgeEntry(word, "noun", {}, {{"meaning of " + word, "", "", {}}});
}

// A headword alone is not an entry for the parser, so the page also carries one definition. Tests
// put a telling word in the headword to see which page answered.
std::string wordPage(const std::string& word) {
    return R"(<span class="hw dhw">)" + word +
           R"(</span><div class="def-block ddef_block "><div class="def ddef_d db">)" +
           "meaning of " + word + "</div></div>";
}

class CambridgeEngineTest : public testing::Test {
protected:
    // Runs even after a failed assertion, so a test that stops while privacy mode is on does not
    // make later tests fail.
    void TearDown() override { PrivacyGuard::shared().setPrivacyMode(false); }

    // Every call makes a new engine, so a word remembered between two look-ups must come from the
    // fixture's cache and not from the engine object.
    CambridgeDictionaryEngine engine() {
        return CambridgeDictionaryEngine(NetworkService::session(), server.baseURL(), cache);
    }

    CambridgeEntry lookUp(const std::string& term, const std::string& target = "zh-Hans") {
        return engine().entry(term, target, allow);
    }

    // Returns std::nullopt when nothing was thrown, which then fails the comparison with an
    // expected error. Other exception types pass through, so tests that expect URLError or
    // CancellationError catch them in their own way.
    template <class F> static std::optional<CloudEngineError> cloudError(F&& f) {
        try {
            f();
        } catch (const CloudEngineError& e) {
            return e;
        }
        return std::nullopt;
    }

    // Notes the name before agreeing, so the length of askedFor tells how many look-ups came as
    // far as the consent question. It captures this and must not outlive the fixture.
    ConsentCallback allow = [this](const std::string& name, std::stop_token) {
        askedFor.push_back(name);
        return true;
    };
    std::vector<std::string> askedFor;
    LoopbackServer server;
    CambridgeEntryCache cache;
};

} // namespace

TEST_F(CambridgeEngineTest, fetchesTheWordPageWithBrowserHeadersAndParsesIt) {
    server.on("GET", simplified + "schedule", page(schedulePage));
    CambridgeEntry entry = lookUp("  Schedule \n");
    // The expected value comes from the parser itself, so this test covers the fetch and leaves
    // the parsing rules to the parser's own tests.
    EXPECT_EQ(entry, *CambridgeParser::parse(schedulePage));
    EXPECT_EQ(askedFor, (std::vector<std::string>{"剑桥词典"}));

    auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, simplified + "schedule");
    EXPECT_EQ(sent.query, "");
    EXPECT_EQ(sent.header("User-Agent"), CambridgeDictionaryEngine::userAgent);
    EXPECT_EQ(sent.header("Accept"), "text/html");
    EXPECT_EQ(sent.body, "");
}

TEST_F(CambridgeEngineTest, answersEachKindOfPageAsTheUserShouldSeeIt) {
    server.on("GET", simplified + "schedule", page(schedulePage));
    server.on("GET", "/spellcheck/english-chinese-simplified/", page(spellcheckPage));
    struct Case {
        std::string name;
        std::string term;
        Reply reply;
        std::optional<CloudEngineError> error; // else the schedule entry
    };
    // A redirect is judged by the page it ends on: "schedules" lands on the entry and succeeds,
    // while "qwzy" lands on the search page and counts as an empty response. The explicit length
    // of 4 keeps the zero byte inside the binary reply.
    const std::vector<Case> cases = {
        {"entry page", "schedule", page(schedulePage), std::nullopt},
        {"page without an entry", "qwzx", page(spellcheckPage), CloudEngineError::emptyResponse()},
        {"not found", "zzzz", Reply::text(404, "<html>Not found</html>", "text/html"),
         CloudEngineError::http(404)},
        {"server failure", "oops", Reply::text(503, "", "text/html"), CloudEngineError::http(503)},
        {"redirect to the entry", "schedules", Reply::redirect(301, simplified + "schedule"),
         std::nullopt},
        {"redirect to the search page", "qwzy",
         Reply::redirect(302, "/spellcheck/english-chinese-simplified/?q=qwzy"),
         CloudEngineError::emptyResponse()},
        {"empty page", "blank", page(""), CloudEngineError::emptyResponse()},
        {"not HTML at all", "binary",
         Reply::text(200, std::string("\xFF\xFE\x00\x01", 4), "application/octet-stream"),
         CloudEngineError::emptyResponse()},
    };
    for (const auto& c : cases) {
        server.enqueue("GET", simplified + c.term, c.reply);
        if (c.error) {
            EXPECT_EQ(cloudError([&] { lookUp(c.term); }), c.error) << c.name;
        } else {
            EXPECT_EQ(lookUp(c.term).headword, "schedule") << c.name;
        }
    }
    // Only the two good look-ups are cached; failures are asked again.
    EXPECT_EQ(cache.count(), 2u);
    std::size_t before = server.requestCount();
    // The word that gave 404 now has a page. One more request and a good entry show that the
    // earlier failure was not remembered.
    server.enqueue("GET", simplified + "zzzz", page(wordPage("zzzz")));
    EXPECT_EQ(lookUp("zzzz").headword, "zzzz");
    EXPECT_EQ(server.requestCount(), before + 1);
}

TEST_F(CambridgeEngineTest, theWordReachesTheServerAsOnePathSegment) {
    struct Case {
        std::string term;
        std::string path; // as the server decodes it
    };
    // A space inside the term becomes a hyphen and accented capitals are lower-cased too. The
    // characters ? and # must arrive as part of the path, which is why the query is checked to be
    // empty.
    const std::vector<Case> cases = {
        {" Run Away ", simplified + "run-away"},
        {"Café", simplified + "café"},
        {"naïve ÉTUDE", simplified + "naïve-étude"},
        {"what?", simplified + "what?"},
        {"a#b", simplified + "a#b"},
        {"..", simplified + ".."},
    };
    for (const auto& c : cases) {
        server.on("GET", c.path, page(wordPage("found")));
        EXPECT_EQ(lookUp(c.term).headword, "found") << c.term;
        EXPECT_EQ(server.lastRequest().path, c.path) << c.term;
        EXPECT_EQ(server.lastRequest().query, "") << c.term;
    }

    // The exact URLs: nothing of the term is left that a URL parser would read as structure.
    const std::vector<std::pair<std::string, std::string>> urls = {
        {" Run Away ", "run-away"},
        {"Café", "caf%C3%A9"},
        {"a/b", "a%2Fb"},
        {"../../admin", "%2E%2E%2F%2E%2E%2Fadmin"},
        {"what?x=1#top", "what%3Fx%3D1%23top"},
        {"50% off", "50%25-off"},
        {"tab\there", "tab%09here"},
    };
    // Only the space turns into a hyphen; a tab inside the term becomes %09. The é is two bytes in
    // UTF-8 and so gives %C3%A9. The percent sign of "50% off" is itself escaped, giving
    // 50%25-off, so the server decodes it back to the same sign.
    for (const auto& [term, slug] : urls)
        EXPECT_EQ(CambridgeDictionaryEngine::pageURL("https://dictionary.example", term, "english"),
                  "https://dictionary.example/dictionary/english/" + slug)
            << term;
}

TEST_F(CambridgeEngineTest, choosesTheDictionaryByTargetLanguageAndCachesPerDictionary) {
    // The match is exact, so "zh-hans" in lower case falls back to the English dictionary, as do
    // unknown and empty targets.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"zh-Hans", "english-chinese-simplified"},
        {"zh", "english-chinese-simplified"},
        {"zh-Hant", "english-chinese-traditional"},
        {"zh-hans", "english"},
        {"en", "english"},
        {"ja", "english"},
        {"auto", "english"},
        {"", "english"},
    };
    for (const auto& [target, path] : paths)
        EXPECT_EQ(CambridgeDictionaryEngine::dictionaryPath(target), path) << target;

    // Each page uses its dictionary's path as the headword, so the headword shows which dictionary
    // answered.
    for (const char* path :
         {"english-chinese-simplified", "english-chinese-traditional", "english"})
        server.on("GET", std::string("/dictionary/") + path + "/run", page(wordPage(path)));
    EXPECT_EQ(lookUp("Run", "zh-Hans").headword, "english-chinese-simplified");
    EXPECT_EQ(lookUp("run", "zh-Hant").headword, "english-chinese-traditional");
    EXPECT_EQ(lookUp("RUN", "ja").headword, "english");
    EXPECT_EQ(lookUp(" run", "en").headword, "english");
    EXPECT_EQ(lookUp("run ", "zh").headword, "english-chinese-simplified");
    // Five look-ups need three requests: "run " for zh reuses the page fetched for "Run" in
    // zh-Hans, and " run" for en reuses the one fetched for "RUN" in ja.
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_TRUE(cache.entry("run", "english-chinese-simplified"));
    // Cached words send nothing, so they ask nothing either.
    EXPECT_EQ(askedFor.size(), 3u);

    // The term is trimmed and lower-cased for the key, and the space kept.
    server.on("GET", simplified + "run-away", page(wordPage("run away")));
    // The hyphen belongs to the URL alone; the cache key keeps the space, so the two forms must
    // not be mixed up.
    lookUp("  Run Away ");
    EXPECT_EQ(cache.entry("run away", "english-chinese-simplified")->headword, "run away");
}

TEST_F(CambridgeEngineTest, translateGivesTheEntryAsPlainText) {
    server.on("GET", simplified + "schedule", page(schedulePage));
    auto result = engine().translate({"schedule", "en", "zh-Hans", std::nullopt});
    EXPECT_EQ(result,
              (TranslationResult{CambridgeParser::parse(schedulePage)->asText(), "dict.cambridge",
                                 ProcessingPath::dictionary("剑桥词典"), 0}));
    EXPECT_EQ(engine().id(), "dict.cambridge");
    EXPECT_EQ(engine().displayName(), "剑桥词典");
    EXPECT_FALSE(engine().isLocal());
}

TEST_F(CambridgeEngineTest, blankTermsAndPrivacyModeSendNothing) {
    // The last term ends in an ideographic space, which has to count as blank like the ASCII ones.
    // Blank input raises TranslationError, not a cloud error.
    for (const char* blank : {"", "   ", "\n\t\u3000"}) {
        EXPECT_THROW(lookUp(blank), TranslationError) << blank;
        EXPECT_THROW(engine().translate({blank, "en", "zh-Hans", std::nullopt}), TranslationError)
            << blank;
    }

    cache.store(wordEntry("cached"), "cached", "english-chinese-simplified");
    PrivacyGuard::shared().setPrivacyMode(true);
    // The cached word is refused although it would need no request, so privacy mode is checked
    // before the cache.
    EXPECT_EQ(cloudError([&] { lookUp("cached"); }), CloudEngineError::privacyBlocked());
    EXPECT_EQ(cloudError([&] { lookUp("fresh"); }), CloudEngineError::privacyBlocked());
    EXPECT_EQ(cloudError([&] {
                  engine().translate({"cached", "en", "zh-Hans", std::nullopt});
              }),
              CloudEngineError::privacyBlocked());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(askedFor.empty());

    PrivacyGuard::shared().setPrivacyMode(false);
    // No page is registered for this word, so the answer can only come from the slot stored above,
    // which the refusals left in place.
    EXPECT_EQ(lookUp("cached").headword, "cached");
}

TEST_F(CambridgeEngineTest, theDirectLookUpAsksConsentBeforeTheWordLeaves) {
    server.on("GET", simplified + "schedule", page(schedulePage));
    ConsentCallback refuse = [this](const std::string& name, std::stop_token) {
        askedFor.push_back(name);
        return false;
    };
    EXPECT_EQ(cloudError([&] { engine().entry("schedule", "zh-Hans", refuse); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(askedFor, (std::vector<std::string>{"剑桥词典"}));
    // A missing callback refuses instead of sending unasked.
    EXPECT_EQ(cloudError([&] { engine().entry("schedule", "zh-Hans", ConsentCallback()); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(server.requestCount(), 0u);

    // An answer that comes after the caller gave up sends nothing either.
    std::stop_source stop;
    // Stops the look-up while answering yes, so the engine has to check the stop token again after
    // the callback returns and before it sends.
    ConsentCallback lateYes = [&](const std::string&, std::stop_token) {
        stop.request_stop();
        return true;
    };
    EXPECT_THROW(engine().entry("schedule", "zh-Hans", lateYes, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(server.requestCount(), 0u);

    // As an engine, the shell's gate asks.
    EnginePtr gated =
        CloudConsentGating::gate(std::make_shared<CambridgeDictionaryEngine>(engine()), refuse);
    // translate() takes no consent callback, so the wrapper has to put the question itself and
    // refuse before the engine is reached.
    EXPECT_EQ(cloudError([&] {
                  gated->translate({"schedule", "en", "zh-Hans", std::nullopt});
              }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(gated->id(), "dict.cambridge");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CambridgeEngineTest, refusesPagesBeyondTheSizeCap) {
    server.on("GET", simplified + "huge",
              Reply::repeated(CambridgeDictionaryEngine::maxPageBytes + 1, ' ', "text/html"));
    // Caught by hand because the fixture's cloudError lets URLError through, and the code inside
    // it has to be checked.
    try {
        lookUp("huge");
        ADD_FAILURE() << "an oversized page was read";
    } catch (const URLError& error) {
        EXPECT_EQ(error.urlCode(), URLError::Code::dataLengthExceedsMaximum);
    }
    EXPECT_EQ(cache.count(), 0u);

    // A large real page below the cap is read in full.
    std::string big = std::string(5 * 1024 * 1024, ' ') + wordPage("big");
    // The entry follows 5 MiB of spaces, so a page cut short would have no headword to find.
    server.on("GET", simplified + "big", page(big));
    EXPECT_EQ(lookUp("big").headword, "big");
}

TEST_F(CambridgeEngineTest, theCacheLockIsNotHeldWhileAPageIsFetched) {
    auto release = Gate::make();
    Reply slow = page(wordPage("slow"));
    // The reply is held back until the gate opens, which keeps the fetch in progress for as long
    // as the test needs.
    slow.withHeadGate(release);
    server.on("GET", simplified + "slow", slow);
    cache.store(wordEntry("cached"), "cached", "english-chinese-simplified");

    // This look-up asks for consent on its own thread. The cached look-up below asks nothing, so
    // the two threads do not write to askedFor together.
    auto fetching = std::async(std::launch::async, [&] { return lookUp("slow"); });
    // Waits until the request has really arrived; otherwise the cache calls below might run before
    // the fetch began and prove nothing.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    // The fetch is waiting on the server; the cache still answers and stores.
    EXPECT_EQ(lookUp("cached").headword, "cached");
    cache.store(wordEntry("other"), "other", "english");
    release->open();
    EXPECT_EQ(fetching.get().headword, "slow");
    // The three are "cached", "other" and "slow", so the store made during the fetch was not lost.
    EXPECT_EQ(cache.count(), 3u);
}

TEST(CambridgeEntryCacheTest, evictsTheLeastRecentlyStoredOrReadEntry) {
    CambridgeEntryCache cache;
    for (std::size_t i = 0; i < CambridgeEntryCache::capacity; ++i)
        cache.store(wordEntry("w" + std::to_string(i)), "w" + std::to_string(i), "english");
    EXPECT_EQ(cache.count(), 64u);
    // w0 is the oldest store, but reading it makes w1 the least recently used.
    EXPECT_TRUE(cache.entry("w0", "english"));
    // Replacing a slot of a full cache makes room for nothing and evicts nothing.
    cache.store(wordEntry("w5 again"), "w5", "english");
    EXPECT_EQ(cache.count(), 64u);
    // This read also moves w1 to the recent end, which leaves w2 as the oldest slot.
    EXPECT_TRUE(cache.entry("w1", "english"));

    // The 65th distinct key forces one eviction. It takes w2, since w0 and w1 were read and w5 was
    // stored again after it.
    cache.store(wordEntry("w64"), "w64", "english");
    EXPECT_EQ(cache.count(), 64u);
    EXPECT_TRUE(cache.entry("w0", "english"));
    EXPECT_FALSE(cache.entry("w2", "english"));
    EXPECT_EQ(cache.entry("w5", "english")->headword, "w5 again");
    // The same term in another dictionary is another slot.
    EXPECT_FALSE(cache.entry("w0", "english-chinese-simplified"));
    EXPECT_EQ(CambridgeEntryCache::key("run", "english-chinese-simplified"),
              "english-chinese-simplified|run");
}

TEST(CambridgeEntryCacheTest, enginesShareTheProcessCacheByDefault) {
    // A unique term, since the process cache outlives this test.
    const std::string term = "shared-cache-probe";
    CambridgeDictionaryEngine::storeEntry(wordEntry(term), term, "english");
    LoopbackServer server;
    CambridgeDictionaryEngine engine(NetworkService::session(), server.baseURL());
    // The empty callback would refuse as soon as consent was needed, so success means the entry
    // came from the shared cache. The capitals show that the term is normalised before the key is
    // made.
    EXPECT_EQ(engine.entry("Shared-Cache-Probe", "en", ConsentCallback()).headword, term);
    EXPECT_EQ(CambridgeDictionaryEngine::cachedEntry(term, "english")->headword, term);
    EXPECT_EQ(server.requestCount(), 0u);
}
