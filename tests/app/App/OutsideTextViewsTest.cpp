// Text from outside that Qt's layout cannot take whole (one character of 300 000 code points,
// one word of 300 000 letters), brought to each window the way a user meets it: a row stored
// by an older version, a service's reply streamed from a loopback server, a paste, a drop,
// another program's address. Each window shows it bounded and the interface thread keeps
// turning, also while the pointer rests on the text.

#include "app/App/AppContainer.hpp"
#include "app/App/CompareUseCase.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/App/URLSchemeHandler.hpp"
#include "app/UI/Compare/CompareCard.hpp"
#include "app/UI/Compare/CompareView.hpp"
#include "app/UI/Compare/CompareWindowController.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/History/HistoryView.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Reader/ReaderDocumentView.hpp"
#include "app/UI/Reader/ReaderInputView.hpp"
#include "app/UI/Reader/ReaderView.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "app/UI/Reader/ReaderWindowController.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "app/UI/Vocabulary/ReviewSessionView.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/App/LoopbackEngineContainer.hpp"
#include "tests/app/UI/Support/OutsideTextProbe.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QPushButton>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <functional>

using namespace quillora;
using namespace std::chrono_literals;
using test::pumpUntil;

namespace {

// Rests the real pointer on `local` of `widget` until a tooltip would have shown.
void hover(QWidget* widget, QPoint local) {
    // The position goes to the X server in root window coordinates, so the widget must already be
    // on screen when this runs.
    const QPoint to = widget->mapToGlobal(local);
    // A connection of the helper's own, opened and closed here apart from Qt's. If it cannot be
    // opened, the assertion leaves only this helper; the calling test goes on, already marked as
    // failed.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), 0);
    // Xlib buffers requests. The sync sends the motion and waits until the server has handled it,
    // so the wait below starts with the pointer in place.
    XSync(display, False);
    XCloseDisplay(display);
    // The condition never holds, so the loop turns for the whole 1.5 s, well past Qt's usual
    // tooltip delay of 700 ms.
    pumpUntil([] { return false; }, 1500ms);
}

// The tooltip on screen, if one shows.
QLabel* shownTooltip() {
    // Qt shows a tooltip in a private top-level label that can be told apart only by its object
    // name. It may linger hidden after use, hence the visibility check.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QStringLiteral("qtooltip_label"))
            return qobject_cast<QLabel*>(widget);
    return nullptr;
}

// Each opener brings the text in by one route, waits until the window holds it and returns the
// widget to check, or null when it did not come up, which fails the test. The openers are public
// because the table of windows below takes their addresses from outside the class.
class OutsideTextViewsTest : public test::LoopbackEngineContainerTest {
protected:
    OutsideTextViewsTest() : LoopbackEngineContainerTest("org.quillora.tests.outside-text") {}

public:
    // How each window gets the text, returning the window; `hoverOn` is where the pointer
    // rests on it afterwards.

    // A history row as an older version stored it: source and translation whole.
    QWidget* history(const std::string& text) {
        HistoryRecord record;
        record.sourceText = text;
        record.targetText = text;
        record.sourceLanguage = "en";
        record.targetLanguage = "zh-Hans";
        record.engineLabel = "OpenAI";
        record.createdAt = std::chrono::system_clock::now();
        // Written straight to the store, and before the window opens, so the row is there when the
        // view first loads.
        container->historyStore()->insert(record);
        container->windows().openHistory();
        app::HistoryWindowController* window = container->windows().history();
        // The viewport, not the list, is the widget under the pointer in a Qt scroll area.
        hoverOn = window->view()->list()->viewport();
        return window->window();
    }

    // A word looked up with the text as word and preview.
    app::VocabularyWindowController* bookWith(const std::string& text) {
        container->vocabularyStore()->recordLookup(text, text, "zh-Hans");
        container->windows().openVocabulary();
        return container->windows().vocabulary();
    }
    QWidget* vocabulary(const std::string& text) {
        app::VocabularyWindowController* window = bookWith(text);
        hoverOn = window->view()->list()->viewport();
        return window->window();
    }
    QWidget* review(const std::string& text) {
        app::VocabularyWindowController* window = bookWith(text);
        // The button is clicked only once the window is up, since the review sheet opens from it.
        EXPECT_TRUE(pumpUntil([&] { return window->window()->isVisible(); }));
        window->view()->reviewButton()->click();
        app::ReviewSessionView* sheet = window->review();
        if (!sheet) return nullptr;
        // The card's hidden side has to be revealed too, or its text would never be laid out.
        sheet->revealButton()->click();
        return sheet;
    }

    // Every reply of the service is the text.
    void serviceReplies(const std::string& text) {
        server.on("POST", test::kChatPath, test::chatAnsweringAsAsked(text));
    }

    // The same text serves as source and reply, so both the source area and the card have to cope
    // with it.
    QWidget* compare(const std::string& text) {
        serviceReplies(text);
        container->compare().open(text);
        app::CompareWindowController* window = container->compare().window();
        if (!window) return nullptr;
        EXPECT_TRUE(pumpUntil(
            [&] {
                // The card may not exist yet on early turns; null counts as not ready.
                const auto* card = window->view()->card(test::kLoopbackEngineID);
                return card && card->cell().state().kind == app::CompareCell::State::Kind::text;
            },
            60s));
        return window->window();
    }

    QWidget* readerRows(const std::string& text) {
        // Each paragraph comes back as it went: a row shows the text as source and translation.
        server.on("POST", test::kChatPath, [](const test::RecordedRequest& request) {
            // Parsing without exceptions: a malformed body yields a discarded value instead of
            // throwing inside the server's handler.
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            return test::chatStream({body["messages"].back().value("content", "")});
        });
        container->settings().setReaderEngineID(test::kLoopbackEngineID);
        container->windows().openReader(text, std::nullopt);
        app::ReaderViewModel* model = container->windows().reader();
        if (!model) return nullptr;
        EXPECT_TRUE(pumpUntil(
            [&] {
                // The order matters: front() is valid only once there are rows. Not running is
                // also true before the work starts, so a translation in the first row is what
                // proves that it ran.
                return !model->rows().empty() && !model->isRunning() &&
                       !model->rows().front().translation.empty();
            },
            60s));
        app::ReaderWindowController* window = container->windows().readerWindow();
        hoverOn = window->view()->documentView()->viewport();
        return window->window();
    }

    // Tries two ways into the same editor, a paste and then a drop, with the editor cleared in
    // between so that the second is judged by itself.
    QWidget* readerInput(const std::string& text) {
        container->windows().openReader(std::nullopt, std::nullopt);
        app::ReaderWindowController* window = container->windows().readerWindow();
        app::ReaderInputView* input = window->view()->inputView();
        EXPECT_TRUE(pumpUntil([&] { return window->window()->isVisible(); }));
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        input->editor()->paste();
        // Checked here because the clear below removes the pasted text; the dropped text stays for
        // the test's own check at the end.
        EXPECT_EQ(test::unboundedTexts(*input), std::vector<std::string>{}) << "after the paste";
        input->editor()->clear();
        // The drag events keep only a pointer to this data, so it has to outlive both sendEvent
        // calls, which deliver synchronously.
        QMimeData dropped;
        dropped.setText(QString::fromStdString(text));
        const QPoint at = input->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &drop);
        EXPECT_FALSE(input->draft().isEmpty()) << "the drop was not taken";
        // Compares lengths in user-perceived characters: if the editor cut the text on the way in,
        // the model must hold the cut text and not the whole one.
        EXPECT_EQ(unicode::graphemeCount(container->windows().reader()->input()),
                  unicode::graphemeCount(input->draft().toStdString()))
            << "the reader reads what the editor shows";
        return window->window();
    }

    QWidget* resultCard(const std::string& text) {
        serviceReplies(text);
        container->selection().showTranslation(text, std::nullopt, false);
        auto* card = qobject_cast<app::TranslationResultView*>(container->resultPanel().rootView());
        if (!card) return nullptr;
        EXPECT_TRUE(pumpUntil(
            [&] {
                // The view model may still be missing on the first turns, so it is tested before
                // its status.
                return card->viewModel() &&
                       card->viewModel()->status() == app::TranslationViewModel::Status::done();
            },
            60s));
        hoverOn = card;
        return card->window();
    }

    QWidget* mainWindow(const std::string& text) {
        serviceReplies(text);
        // The loopback engine is the only one in the slots, so the translation goes to the test's
        // server.
        container->settings().setTranslationSlots({test::kLoopbackEngineID});
        // Percent-encoding keeps characters such as & or # in the text from ending the query value
        // early.
        container->urlScheme().handleURL("quillora://translate?text=" + percentEncode(text));
        EXPECT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 10s));
        auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
        if (!view) return nullptr;
        EXPECT_TRUE(pumpUntil([&] { return !view->input().empty(); }, 30s));
        view->translate();
        // This only proves that the service was asked. The second of event loop after it gives the
        // reply time to stream in and be drawn.
        EXPECT_TRUE(server.waitForRequests(1, 10s));
        pumpUntil([] { return false; }, 1s);
        hoverOn = view;
        return view->window();
    }

    // Null skips the hover step, as for review, compare and readerInput. GoogleTest builds a new
    // fixture for each test, so no value carries over.
    QWidget* hoverOn = nullptr;
};

struct Window {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QWidget* (OutsideTextViewsTest::*open)(const std::string& text);
};

const Window windows[] = {
    {"history", &OutsideTextViewsTest::history},
    {"vocabulary", &OutsideTextViewsTest::vocabulary},
    {"review", &OutsideTextViewsTest::review},
    {"compare", &OutsideTextViewsTest::compare},
    {"readerRows", &OutsideTextViewsTest::readerRows},
    {"readerInput", &OutsideTextViewsTest::readerInput},
    {"resultCard", &OutsideTextViewsTest::resultCard},
    {"mainWindow", &OutsideTextViewsTest::mainWindow},
};

class OutsideTextInEachWindow
    : public OutsideTextViewsTest,
      public testing::WithParamInterface<std::tuple<Window, test::OutsideTextSample>> {};

// The watch starts before the window opens, so the longest gap covers opening, filling, layout,
// resize and hover. It is read before the shown window is searched and captured, which keeps that
// work out of the measurement.
TEST_P(OutsideTextInEachWindow, showsBoundedAndTheInterfaceKeepsAnswering) {
    const auto& [window, sample] = GetParam();
    test::LoopWatch watch;
    QWidget* shown = (this->*window.open)(sample.text);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return shown->isVisible(); }, 10s));
    // Laid out, painted, and once more after a resize.
    pumpUntil([] { return false; }, 500ms);
    // A new width makes wrapped text lay out again, which the first pass alone would not exercise.
    shown->resize(shown->size() + QSize(40, 30));
    pumpUntil([] { return false; }, 500ms);
    if (hoverOn) {
        hover(hoverOn, QPoint(60, 30));
        // A window without a tooltip is fine; one that shows must be bounded like the window
        // itself.
        if (QLabel* tip = shownTooltip()) {
            EXPECT_EQ(test::unboundedTexts(*tip), std::vector<std::string>{}) << "the tooltip";
        }
    }
    const qint64 gap = watch.longestGap();
    EXPECT_LT(gap, test::loopAnswersWithinMs)
        << "the interface thread stood still for " << gap << " ms";
    EXPECT_EQ(test::unboundedTexts(*shown), std::vector<std::string>{});
    // Captures differ by sample: for history, "word" saves outside-text-history and "cluster"
    // saves outside-text-history-cluster. For "word" the readerInput window is left out.
    if (std::string(window.name) != "readerInput" && std::string(sample.name) == "word")
        test::saveCapture(shown, QStringLiteral("outside-text-%1").arg(window.name));
    if (std::string(sample.name) == "cluster")
        test::saveCapture(shown, QStringLiteral("outside-text-%1-cluster").arg(window.name));
}

// Every window is paired with every sample. The empty first argument leaves the suite without a
// prefix.
INSTANTIATE_TEST_SUITE_P(
    , OutsideTextInEachWindow,
    testing::Combine(testing::ValuesIn(windows), testing::ValuesIn(test::outsideTextSamples())),
    [](const testing::TestParamInfo<OutsideTextInEachWindow::ParamType>& info) {
        // For example, the history window with the sample "word" gives history_word.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
