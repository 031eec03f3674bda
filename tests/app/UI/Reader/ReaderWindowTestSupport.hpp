/*
 * Wires a ReaderWindowController to view models made by makeViewModel(), so a test works the
 * widgets and then reads the model, the settings or the recorded requests. A chat request ends in
 * chatReply(), which picks a scripted answer and may fail it or hold it at a gate; an address goes
 * to a fetcher that notes it and returns a made-up page. These callbacks share answers,
 * failuresLeft, gates and fetches with the test, guarded by mutex. Tests fill the first three
 * before starting a text and read fetches under the lock.
 */
#pragma once

#include "app/UI/Reader/ReaderDocumentView.hpp"
#include "app/UI/Reader/ReaderInputView.hpp"
#include "app/UI/Reader/ReaderSegmentRow.hpp"
#include "app/UI/Reader/ReaderView.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "app/UI/Reader/ReaderWindowController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/DeepLEngine.hpp"
#include "core/Engines/OpenAICompatibleEngine.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Reader/DocumentImporter.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

// The reader window over real parts: a chat-model engine and DeepL against a loopback server
// speaking their wire protocols, the real importer for dropped files, real settings over a
// temp defaults file and the program's clipboard writer.
namespace quillora::test {

using app::ReaderSegmentRow;
using app::ReaderView;
using app::ReaderViewModel;
using app::ReaderWindowController;
using namespace std::chrono_literals;

// One streamed piece of a chat answer: {"choices":[{"delta":{"content":"…"}}]}. The additional
// pair of braces around delta makes choices an array; without it the reply would have another
// shape.
inline std::string chatDelta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}
// Has the same additional braces, here to make translations an array with one object.
inline std::string deeplAnswer(const std::string& text) {
    return nlohmann::json{{"translations", {{{"detected_source_language", "EN"}, {"text", text}}}}}
        .dump();
}

class ReaderWindowFixture : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        // Set before the controller exists, so the first view model already starts with this
        // engine and language.
        settings.setReaderEngineID("cloud.openai");
        settings.setReaderTargetLanguage("zh-Hans");
        engines["cloud.openai"] = std::make_shared<OpenAICompatibleEngine>(
            "cloud.openai", "OpenAI", server.url("/v1"), "gpt-4o-mini",
            [] { return std::optional<std::string>("sk-test"); }, NetworkService::session());
        engines["cloud.deepl"] = std::make_shared<DeepLEngine>(
            "cloud.deepl", server.baseURL(), [] { return std::optional<std::string>("k:fx"); },
            NetworkService::session());
        // Each paragraph's answer, found by a word of its source in the request.
        server.on("POST", "/v1/chat/completions",
                  [this](const RecordedRequest& request) { return chatReply(request.body); });
        server.on("POST", "/v2/translate", [](const RecordedRequest&) {
            return Reply::json(200, deeplAnswer("深度翻译的译文"));
        });
        // The controller gets a factory and not a finished model; the lambda uses the fixture,
        // which therefore has to outlive the controller.
        controller = std::make_unique<ReaderWindowController>(ReaderWindowController::Dependencies{
            [this] { return makeViewModel(); }, &clipboard.writer});
    }

    void TearDown() override {
        // The order matters: the window and its model go first so they start nothing new, then
        // running background work is waited for while the members it uses still exist, then the
        // events it posted are delivered. After a skipped SetUp the controller is null and the
        // reset does nothing.
        controller.reset();
        EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<ReaderViewModel> makeViewModel() {
        auto model = std::make_unique<ReaderViewModel>(
            settings,
            [this](const std::string& id) {
                // Ids without an entry, such as "local.fast" from the options, resolve to the
                // on-device engine.
                if (auto found = engines.find(id); found != engines.end())
                    return ReaderViewModel::EngineResolution::withEngine(found->second);
                return ReaderViewModel::EngineResolution::onDevice();
            },
            [this](const std::string& url, WebPageFetcher::Origin origin, std::stop_token) {
                std::lock_guard lock(mutex);
                fetches.emplace_back(url, origin);
                std::string page = "<html><head><title>网页</title></head><body><article>";
                // Four full sentences, so that the article is long enough to survive the
                // extraction of the page's text.
                for (int i = 0; i < 4; ++i)
                    page += "<p>A fetched paragraph that is long enough to be kept as part of "
                            "the article of this page, number " +
                            std::to_string(i) + ".</p>";
                return page + "</article></body></html>";
            },
            [this](const std::filesystem::path& file, std::stop_token stop) {
                return importer.load(file, stop);
            },
            ReaderViewModel::Services{
                {&cache, nullptr, &metrics, &context, &Clock::system()}, &prompter, nullptr});
        model->setEngineOptionsProvider([this] { return options; });
        return model;
    }

    // The first word in the map's alphabetical order that occurs in the request decides the
    // answer: a body with both Cats and Dogs would get the Cats one. A request without a known
    // word gets the single piece "译文".
    Reply chatReply(const std::string& body) {
        std::lock_guard lock(mutex);
        for (const auto& [word, answer] : answers) {
            if (body.find(word) == std::string::npos) continue;
            // operator[] adds a 0 for a word without an entry, so words nobody listed never fail.
            if (failuresLeft[word] > 0) {
                --failuresLeft[word];
                return Reply::json(500, "{}");
            }
            Reply reply = Reply::sse({chatDelta(answer.first), chatDelta(answer.second), "[DONE]"});
            // The gate sits before chunk 1: chunk 0 goes out at once, and the rest waits until the
            // test opens it.
            if (auto gate = gates.find(word); gate != gates.end())
                reply.withChunkGate(1, gate->second);
            return reply;
        }
        return Reply::sse({chatDelta("译文"), "[DONE]"});
    }

    // Opens the window with neither text nor address. The returned model belongs to the controller
    // and is valid until TearDown resets it.
    ReaderViewModel& open() {
        controller->show(std::nullopt, std::nullopt);
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }, 10s));
        return *controller->viewModel();
    }
    app::ReaderInputView* input() const { return controller->view()->inputView(); }
    app::ReaderDocumentView* document() const { return controller->view()->documentView(); }
    // A run that ended with failed rows counts as idle too, so callers still have to check the
    // rows.
    bool idle(ReaderViewModel& model) {
        return pumpUntil([&] { return !model.isRunning(); }, 20s);
    }
    std::vector<std::string> translations() {
        std::vector<std::string> out;
        for (const auto& row : controller->viewModel()->rows())
            out.push_back(row.translation);
        return out;
    }
    // The visible texts of a built row, source and translation.
    static QStringList labelTexts(const ReaderSegmentRow* row) {
        QStringList texts;
        // Visibility is judged relative to the row, so a row scrolled out of sight still gives its
        // texts. Rich text is reduced to plain text for comparison without markup.
        for (const QLabel* label : row->findChildren<QLabel*>())
            if (label->isVisibleTo(row) && !label->text().isEmpty())
                texts << (label->textFormat() == Qt::RichText
                              ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                              : label->text());
        return texts;
    }
    // A file dropped on the input view as a file manager drops it.
    void drop(const QList<QUrl>& urls, const QString& text = {}) {
        auto* data = new QMimeData;
        if (!urls.isEmpty()) data->setUrls(urls);
        // Tests for null and not for empty: the default argument adds no text to the drop, while
        // an empty string that is not null would.
        if (!text.isNull()) data->setText(text);
        QWidget* target = input();
        const QPointF at = QPointF(target->rect().center());
        // A drop is preceded by a drag entering the widget, so both events are sent in that order.
        // sendEvent returns after delivery and does not take over the data, which is why it can be
        // read for acceptance and deleted below.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        lastDropAccepted = dropped.isAccepted();
        delete data;
    }

    // Members are destroyed in reverse order, so the directory is removed after the objects that
    // keep files in it. The defaults likewise come before the settings, metrics and prompter built
    // over them.
    TempDir dir{"reader-window"};
    UserDefaults defaults{dir.path() / "defaults.json"};
    AppSettings settings{defaults};
    TranslationCache cache{512};
    TranslationMetrics metrics{defaults};
    PromptContext context;
    SystemLanguagePackPrompter prompter{defaults};
    DocumentImporter importer{nullptr, nullptr};
    ProgramClipboard clipboard;
    std::map<std::string, EnginePtr> engines;
    std::vector<ReaderViewModel::EngineOption> options = {
        {"local.fast", "本地极速"}, {"cloud.openai", "OpenAI"}, {"cloud.deepl", "DeepL"}};

    std::mutex mutex;
    // Source word → the two streamed pieces of its translation.
    std::map<std::string, std::pair<std::string, std::string>> answers;
    // How many more requests for a word get a 500; chatReply counts it down.
    std::map<std::string, int> failuresLeft;
    std::map<std::string, std::shared_ptr<Gate>> gates;
    // Addresses in the order they were fetched, with the origin that was passed along.
    std::vector<std::pair<std::string, WebPageFetcher::Origin>> fetches;
    // After what its handlers read, so that it stops (and a request still being answered
    // ends) before that state goes.
    LoopbackServer server;
    bool lastDropAccepted = false;

    std::unique_ptr<ReaderWindowController> controller;
};

} // namespace quillora::test
