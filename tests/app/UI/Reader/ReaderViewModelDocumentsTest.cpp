/*
 * Checks how pasted text, web pages, imported files and proposals from other programs become rows
 * in the reader view model, and which banner explains a load that fails. A test swaps the
 * fixture's fetch or import function for its own, builds the view model with make(), and then
 * drains the main thread with until() or settle() so that background results can land. Pasted text
 * turns into rows before the call returns, while pages and files arrive later and need that
 * draining. Translation itself is kept trivial here: the engine puts "T:" before the text.
 */
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "core/Reader/WebPageFetcher.hpp"
#include "tests/app/UI/Reader/ReaderTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ScriptedEngines.hpp"

#include <atomic>

namespace quillora::test {
namespace {

using Phase = ReaderViewModel::Phase;
using Banner = ReaderViewModel::Banner;
using Origin = WebPageFetcher::Origin;

// The first paragraph is 130 letters and a full stop, long enough to pass as an article, whereas
// the nine characters served at /thin are turned down. The two paragraphs give the two rows the
// page tests count.
const std::string articleHTML = "<html><head><title>页面标题</title></head><body><article><p>" +
                                std::string(130, 'w') +
                                ".</p><p>Second paragraph.</p></article>"
                                "</body></html>";

class ReaderDocumentsTest : public ReaderFixture {
protected:
    // The lambda ignores the engine ID it is given, so IDs such as "cloud.openai" can be chosen in
    // these tests without such an engine existing.
    void SetUp() override {
        // Rows translate with an engine that answers at once.
        engine = std::make_shared<ScriptedEngine>(std::make_shared<EngineScript>(
            [](const TranslationRequest& r) { return ScriptedReply::text("T:" + r.text); }));
        resolve = [this](const std::string&) {
            return ReaderViewModel::EngineResolution::withEngine(engine);
        };
    }
    EnginePtr engine;
};

TEST_F(ReaderDocumentsTest, soleAddressesAreToldFromText) {
    struct Case {
        std::string text;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"  https://example.com/a?b=1 \n", "https://example.com/a?b=1"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"www.example.org/page", "https://www.example.org/page"},
        {"WWW.example.org", "https://WWW.example.org"},
        {"example.com", std::nullopt},
        {"see https://example.com", std::nullopt},
        {"http://localhost:8080/x", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReaderViewModel::detectSoleURL(c.text), c.url) << c.text;
}

TEST_F(ReaderDocumentsTest, pastedTextBecomesRowsAndIsTranslated) {
    auto& vm = make();
    int rowsChanged = 0;
    QObject::connect(&vm, &ReaderViewModel::rowsChanged, [&] { ++rowsChanged; });
    // The heading ends at its own line, without a blank line after it, so this gives three rows:
    // heading, paragraph and code.
    vm.loadText("# Title\nFirst paragraph.\n\n```\ncode\n```");
    EXPECT_EQ(vm.phase(), Phase::reading);
    EXPECT_EQ(vm.rows().size(), 3u);
    // Nothing has been drained yet, so the single signal was sent from inside loadText().
    EXPECT_EQ(rowsChanged, 1);
    EXPECT_EQ(vm.title(), std::nullopt);
    EXPECT_EQ(vm.suggestedExportName(), "对照翻译");
    ASSERT_TRUE(until([&] { return idle(); }));
    EXPECT_EQ(translations(), (std::vector<std::string>{"T:Title", "T:First paragraph.", ""}));
    EXPECT_EQ(kinds(), (std::vector<RowState::Kind>{RowState::Kind::done, RowState::Kind::done,
                                                    RowState::Kind::skipped}));
    // The skipped code row is left out of the total: three rows, but two of two translated.
    EXPECT_EQ(vm.progress(), (ReaderViewModel::Progress{2, 2}));
    EXPECT_EQ(vm.activeEngineLabel(), "测试引擎");

    // Text of white space alone still replaces the open document: the old rows go and the banner
    // says why nothing took their place.
    vm.loadText(" \n\t ");
    EXPECT_EQ(vm.phase(), Phase::empty);
    EXPECT_TRUE(vm.rows().empty());
    EXPECT_EQ(vm.banner(), (Banner{"没有可翻译的内容", false}));
}

TEST_F(ReaderDocumentsTest, aPageSupersededByPastedTextIsNeverApplied) {
    auto gate = Gate::make();
    std::atomic<bool> fetchStopped{false};
    fetch = [&](const std::string&, Origin, std::stop_token stop) {
        // Ends on either the gate or the stop. If the stop never came, opening the gate would
        // still end the thread, and the flag would then fail the test instead of hanging it.
        while (!gate->isOpen() && !stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        fetchStopped = stop.stop_requested();
        // A good page is returned even after the stop, so it is up to the view model to drop it.
        return articleHTML;
    };
    auto& vm = make();
    vm.loadURL("https://example.com/article", Origin::user);
    EXPECT_EQ(vm.phase(), Phase::fetching);
    EXPECT_EQ(vm.busyMessage(), "正在抓取网页正文…");
    EXPECT_EQ(vm.sourceURL(), "https://example.com/article");
    vm.loadText("Pasted instead.");
    gate->open();
    // Gives the late page its chance to do harm before the rows are checked. It also ends the
    // fetch thread before the locals that thread refers to go out of scope.
    settle();
    // The load was stopped, and its page never replaced the pasted rows.
    EXPECT_TRUE(fetchStopped.load());
    ASSERT_EQ(vm.rows().size(), 1u);
    EXPECT_EQ(vm.rows()[0].segment.text, "Pasted instead.");
    EXPECT_EQ(vm.sourceURL(), std::nullopt);
}

TEST_F(ReaderDocumentsTest, pagesLoadIntoRowsOrExplainWhyNot) {
    LoopbackServer server;
    server.on("GET", "/article", Reply::text(200, articleHTML, "text/html; charset=utf-8"));
    server.on("GET", "/missing", Reply::text(404, "gone", "text/html"));
    server.on("GET", "/thin", Reply::text(200, "<p>too short</p>", "text/html"));
    WebPageFetcher fetcher(NetworkService::session());
    // The real fetcher runs against the loopback server, so status codes, extraction and the
    // privacy check are exercised together with the view model's wording.
    fetch = [&](const std::string& url, Origin origin, std::stop_token stop) {
        return fetcher.fetchHTML(url, origin, stop);
    };
    auto& vm = make();

    vm.loadURL(server.url("/article"), Origin::user);
    // loadURL() enters the fetching phase before it returns, so leaving that phase marks the end
    // of this load, whether it succeeded or failed.
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    EXPECT_EQ(vm.phase(), Phase::reading);
    EXPECT_EQ(vm.title(), "页面标题");
    EXPECT_EQ(vm.sourceURL(), server.url("/article"));
    EXPECT_EQ(vm.rows().size(), 2u);

    // A page that fails brings the input back empty, with the reason in the banner.
    vm.setInput(server.url("/missing"));
    vm.submitInput();
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    EXPECT_EQ(vm.phase(), Phase::empty);
    EXPECT_EQ(vm.banner(), (Banner{"网页请求失败（HTTP 404）", false}));
    EXPECT_EQ(vm.input(), "");

    vm.loadURL(server.url("/thin"), Origin::user);
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    EXPECT_EQ(vm.banner()->message,
              "未能从该网页抽取到正文（可能是脚本渲染或登录墙）——可手动复制文本粘贴进来");

    {
        ScopedPrivacyMode privacy;
        vm.loadURL(server.url("/article"), Origin::user);
        // The wait belongs inside the block: the fetch runs in the background and must find
        // privacy mode still on. The address is the one that loaded at the start of the test.
        ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
        EXPECT_EQ(vm.banner()->message,
                  "隐私模式已开启，网页抓取不可用——可关闭隐私模式，或直接粘贴文本");
    }
}

TEST_F(ReaderDocumentsTest, anAddressFromAnotherProgramWaitsAndNeverReachesThisMachine) {
    LoopbackServer server;
    server.on("GET", "/article", Reply::text(200, articleHTML, "text/html"));
    WebPageFetcher fetcher(NetworkService::session());
    // Filled by the fetch on its background thread and read here only after the phase has left
    // fetching.
    std::vector<Origin> origins;
    fetch = [&](const std::string& url, Origin origin, std::stop_token stop) {
        origins.push_back(origin);
        return fetcher.fetchHTML(url, origin, stop);
    };
    auto& vm = make();

    // Proposed: it fills the input and nothing is fetched until the user starts it.
    vm.propose(server.url("/article"));
    // Leaves time for a fetch started by mistake to reach the server, so that the request count of
    // zero means something.
    settle();
    EXPECT_EQ(vm.input(), server.url("/article"));
    EXPECT_EQ(vm.phase(), Phase::empty);
    EXPECT_EQ(server.requestCount(), 0u);

    vm.submitInput();
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    // Submitting a proposal does not make it the user's own: the outside origin travels with the
    // input, and the fetcher refuses the address before any request is sent.
    EXPECT_EQ(origins, std::vector<Origin>{Origin::outside});
    EXPECT_EQ(vm.banner()->message, "网页抓取失败：该网址指向本机或局域网地址，已拒绝访问");
    EXPECT_EQ(server.requestCount(), 0u);

    // The user typing the same address is the user's own load.
    vm.setInput("");
    vm.setInput(server.url("/article"));
    vm.submitInput();
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    // The address refused a moment ago now loads, so the origin follows how the input was filled
    // and not what it contains.
    EXPECT_EQ(origins.back(), Origin::user);
    EXPECT_EQ(vm.phase(), Phase::reading);

    // Proposed while a page is open, it waits behind a new document, still another program's;
    // once started, the next new document begins with an empty input.
    vm.propose(server.url("/article"));
    vm.reset();
    EXPECT_EQ(vm.input(), server.url("/article"));
    vm.submitInput();
    ASSERT_TRUE(until([&] { return vm.phase() != Phase::fetching; }));
    EXPECT_EQ(origins.back(), Origin::outside);
    vm.reset();
    EXPECT_EQ(vm.input(), "");

    // Proposed text is translated only once the user starts it too.
    vm.reset();
    vm.propose("Proposed paragraph.");
    settle();
    EXPECT_TRUE(vm.rows().empty());
    vm.submitInput();
    EXPECT_EQ(vm.rows().size(), 1u);

    // A proposal the input already showed goes with it when the user opens something else.
    vm.reset();
    // The input is free here, so the proposal shows at once and is dropped when other text is
    // opened. The earlier proposal arrived behind an open page and therefore outlived the reset.
    vm.propose("Proposed paragraph.");
    vm.loadText("Typed paragraph.");
    vm.reset();
    EXPECT_EQ(vm.input(), "");
}

TEST_F(ReaderDocumentsTest, importsLoadDocumentsOrShowTheImportersMessage) {
    import = [](const std::filesystem::path& file, std::stop_token) {
        // Outcomes are picked by file name alone, so the paths need not exist on disk.
        if (file.filename() == "broken.epub") throw DocumentImportError::epubUnpackFailed();
    if (file.filename() == "odd.txt") throw std::runtime_error("odd");
    DocumentImporter::ImportedDocument document;
    document.title = "Book";
    document.segments = {{0, ReaderSegment::Kind::paragraph(), "Chapter text."}};
    document.source = DocumentSource::plainDocument();
    document.suggestedName = "Book";
    if (file.filename() == "scans.pdf") document.notice = "其余 5 页未识别";
    return document;
};
auto& vm = make();
vm.importDocument("/books/book.epub");
EXPECT_EQ(vm.busyMessage(), "正在解析文档…");
ASSERT_TRUE(until([&] { return vm.phase() == Phase::reading; }));
EXPECT_EQ(vm.title(), "Book");
EXPECT_EQ(vm.documentSource(), DocumentSource::plainDocument());
EXPECT_EQ(vm.suggestedExportName(), "Book");
EXPECT_FALSE(vm.banner().has_value());
// What the import left out stays said while the document is read.
vm.importDocument("/books/scans.pdf");
// The banner was empty just before, so its appearance marks the end of this import.
ASSERT_TRUE(until([&] { return vm.banner().has_value(); }));
EXPECT_EQ(vm.phase(), Phase::reading);
EXPECT_EQ(vm.banner()->message, "其余 5 页未识别");
EXPECT_FALSE(vm.banner()->showsSettings);

vm.importDocument("/books/broken.epub");
ASSERT_TRUE(until([&] { return vm.phase() == Phase::empty; }));
EXPECT_EQ(vm.banner()->message, "EPUB 解包失败（文件可能损坏或带 DRM）");
vm.importDocument("/books/odd.txt");
// The broken book has already left a banner behind, so this waits for the new wording. An
// exception of an unrelated type gets this general message instead of its own text.
ASSERT_TRUE(until([&] { return vm.banner() && vm.banner()->message == "无法读取该文档"; }));
} // namespace

TEST_F(ReaderDocumentsTest, choicesAreStoredAndTitlesLookedUp) {
    settings.setReaderEngineID("cloud.deepl");
    auto& vm = make();
    EXPECT_EQ(vm.engineID(), "cloud.deepl");
    int engineChanges = 0;
    QObject::connect(&vm, &ReaderViewModel::engineIDChanged, [&] { ++engineChanges; });
    // Choosing the engine already in use sends no change signal.
    vm.selectEngine("cloud.deepl");
    EXPECT_EQ(engineChanges, 0);
    // Not reading: the choice is only stored.
    vm.selectEngine("cloud.openai");
    EXPECT_EQ(settings.readerEngineID(), "cloud.openai");
    EXPECT_FALSE(vm.isRunning());
    // Without an option that names the engine, its ID stands in for the title.
    EXPECT_EQ(vm.currentEngineTitle(), "cloud.openai");
    vm.setEngineOptionsProvider([] {
        return std::vector<ReaderViewModel::EngineOption>{{"cloud.openai", "OpenAI"}};
    });
    vm.refreshEngineOptions();
    EXPECT_EQ(vm.currentEngineTitle(), "OpenAI");
    // This engine has a title of its own although the provider's list does not contain it.
    vm.selectEngine("local.fast");
    EXPECT_EQ(vm.currentEngineTitle(), "本地极速");

    vm.setFontSize(30);
    // The open view model keeps the 30 it was given while the stored setting reads 20, and the one
    // built below starts from that 20.
    EXPECT_EQ(vm.fontSize(), 30);
    EXPECT_EQ(settings.readerFontSize(), 20);
    vm.setLayout(ReaderLayout::sideBySide);
    EXPECT_EQ(settings.readerLayout(), ReaderLayout::sideBySide);
    vm.selectTargetLanguage("ja");
    EXPECT_EQ(settings.readerTargetLanguage(), "ja");

    // Destroys the first view model before the second is built, so the two never overlap and the
    // second can take its choices only from the settings. The reference vm must not be used after
    // this.
    viewModel.reset();
    auto& again = make();
    EXPECT_EQ(again.fontSize(), 20);
    EXPECT_EQ(again.layout(), ReaderLayout::sideBySide);
    EXPECT_EQ(again.targetLanguage(), "ja");
}

TEST_F(ReaderDocumentsTest, fetchFailuresAreWordedForTheBanner) {
    // Takes the error by value with its exact type, because make_exception_ptr stores the static
    // type of its argument and a base type would slice the error.
    const auto message = [](auto error) {
        return ReaderViewModel::fetchFailureMessage(std::make_exception_ptr(error));
    };
    EXPECT_EQ(message(CloudEngineError::http(500)), "网页请求失败（HTTP 500）");
    EXPECT_EQ(message(CloudEngineError::badURL()), "网址无效：仅支持 http / https 链接");
    EXPECT_EQ(message(CloudEngineError::emptyResponse()), "网页返回了空内容");
    EXPECT_EQ(message(PrivacyGuard::refusalError()),
              "隐私模式已开启，网页抓取不可用——可关闭隐私模式，或直接粘贴文本");
    EXPECT_EQ(message(URLError(URLError::Code::dataLengthExceedsMaximum)),
              "网页超过 20 MiB，已停止载入——可手动复制需要的部分粘贴进来");
    // Other network errors get a general prefix followed by their own reason, unlike the size
    // limit above, which has a full sentence.
    EXPECT_EQ(message(URLError(URLError::Code::timedOut)), "网页抓取失败：网络请求超时");
}

} // namespace quillora::test
} // namespace quillora::test
