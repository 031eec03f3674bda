#include "app/UI/Compare/CompareWindowController.hpp"

#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Compare/CompareCard.hpp"
#include "app/UI/Compare/CompareView.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace quillora::test {
namespace {

using app::CompareCard;
using app::CompareCell;
using app::CompareColumn;
using app::CompareView;
using app::CompareWindowController;

// The window over engines whose calls the test counts and, when it likes, holds.
class CompareWindowTest : public TranslationRunFixture {
protected:
    void TearDown() override {
        controller.reset();
        settle();
        TranslationRunFixture::TearDown();
    }

    std::vector<CompareColumn> engineColumns(int count) {
        std::vector<CompareColumn> columns;
        for (int i = 0; i < count; ++i) {
            const std::string id = "cloud.e" + std::to_string(i);
            engines.push_back(FakeEngine::answering(id, "引擎 " + std::to_string(i),
                                                    "结果 " + std::to_string(i)));
            columns.push_back(
                {id, "引擎 " + std::to_string(i), false, CompareColumn::Engine{engines.back()}});
        }
        return columns;
    }
    int totalCalls() const {
        int calls = 0;
        for (const auto& e : engines)
            calls += e->calls();
        return calls;
    }
    CompareView& show(const std::string& text, const std::vector<CompareColumn>& columns) {
        controller->show(text, "en", "es", columns);
        EXPECT_TRUE(waitFor([&] { return controller->window()->isVisible(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return *controller->view();
    }
    static std::vector<bool> started(const CompareView& view) {
        std::vector<bool> flags;
        for (CompareCard* card : view.cards())
            flags.push_back(card->cell().hasStarted());
        return flags;
    }

    platform::SystemClipboard clipboard;
    app::ClipboardMonitor monitor{clipboard};
    app::ClipboardWriter writer{clipboard, monitor};
    std::unique_ptr<CompareWindowController> controller =
        std::make_unique<CompareWindowController>(writer);
    std::vector<std::shared_ptr<FakeEngine>> engines;
};

TEST_F(CompareWindowTest, cardsStartWhenFirstInViewAndScrollingNeverAsksAgain) {
    CompareView& view = show("Hello, world.", engineColumns(12));
    QWidget* window = controller->window();
    EXPECT_EQ(window->windowTitle().toStdString(), "翎澜 · 多引擎对照");
    EXPECT_EQ(window->size(), QSize(640, 480));
    EXPECT_EQ(view.columnsPerRow(), 2) << "two cards side by side at the first width";

    ASSERT_TRUE(waitFor([&] { return totalCalls() > 0; }));
    settle();
    const std::vector<bool> first = started(view);
    const int inView = static_cast<int>(std::count(first.begin(), first.end(), true));
    EXPECT_GE(inView, 2);
    EXPECT_FALSE(first.back()) << "a card below the visible area waits until it is scrolled to";
    EXPECT_EQ(totalCalls(), inView);

    QScrollBar* bar = view.scroller()->verticalScrollBar();
    for (int round = 0; round < 3; ++round) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        bar->setValue(bar->minimum());
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] {
        for (CompareCard* card : view.cards())
            if (!card->cell().isFinished()) return false;
        return true;
    }));
    settle();
    for (const auto& engine : engines)
        EXPECT_EQ(engine->calls(), 1) << engine->id() << ": one request per engine";

    // Wider: as many cards per row as fit at 240 points.
    window->resize(1100, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.columnsPerRow(), 4);
    for (CompareCard* card : view.cards())
        EXPECT_GE(card->width(), CompareCard::minimumCardWidth);
    settle();
    EXPECT_EQ(totalCalls(), 12);
}

TEST_F(CompareWindowTest, showingAgainReplacesTheCardsAndClosingStopsTheRunsStillGoing) {
    auto held =
        std::make_shared<FakeEngine>("cloud.slow", "慢引擎", false, [](const TranslationRequest&) {
            return TranslationResult{"迟到", "", ProcessingPath::localFast(), 0};
        });
    auto gate = Gate::make();
    held->holdAt(gate);
    std::vector<CompareColumn> columns = {
        {"cloud.slow", "慢引擎", false, CompareColumn::Engine{held}}};
    CompareView& first = show("Hello", columns);
    ASSERT_TRUE(waitFor([&] { return held->calls() == 1; }));
    QPointer<CompareView> old(&first);

    // The same text again: a new view, the old run stopped, the engine asked again.
    CompareView& second = show("Hello", columns);
    EXPECT_NE(&second, old.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old content is gone";
    ASSERT_TRUE(waitFor([&] { return held->calls() == 2; }));
    CompareCard* card = second.card("cloud.slow");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->loadingRow()->isVisible());
    EXPECT_TRUE(saveCapture(*controller->window(), QStringLiteral("compare-window-loading.png")));

    controller->window()->close();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(card->cell().state(), CompareCell::State::failed(CompareCell::stoppedMessage));
    EXPECT_TRUE(card->failureLabel()->isVisibleTo(card));
    gate->open();
    settle();
    EXPECT_EQ(card->cell().state(), CompareCell::State::failed(CompareCell::stoppedMessage))
        << "a late answer changes nothing";
    EXPECT_EQ(controller->view(), &second) << "the window keeps its last content";
}

TEST_F(CompareWindowTest, theHeaderShowsFourLinesTheCardsGetTheWholeTextAndCopyTakesTheResult) {
    std::string text;
    for (int i = 1; i <= 9; ++i)
        text += "Line number " + std::to_string(i) + " of a long text.\n";
    text += "The end.";
    CompareView& view = show(text, engineColumns(1));
    EXPECT_EQ(view.sourceHeading()->text().toStdString(), "原文 · 英语");
    const QString shown = view.sourceTextLabel()->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("The end."))) << shown.toStdString();
    EXPECT_LE(view.sourceTextLabel()->sizeHint().height(),
              view.sourceTextLabel()->fontMetrics().lineSpacing() * 4 + 8);

    CompareCard* card = view.cards().front();
    ASSERT_TRUE(waitFor([&] { return card->cell().isFinished(); }));
    EXPECT_EQ(card->cell().request().text, text);
    EXPECT_EQ(engines.front()->requests().front().text, text);
    EXPECT_FALSE(engines.front()->requests().front().systemOverride);

    const auto before = clipboard.changeCount();
    card->copyButton()->click();
    ASSERT_TRUE(waitFor([&] { return clipboard.changeCount() != before; }));
    EXPECT_EQ(clipboard.text(platform::SystemClipboard::Mode::clipboard), "结果 0");
    EXPECT_TRUE(card->resultLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(card->footnoteLabel()->isVisibleTo(card));

    // No columns: the header, the divider and an empty area.
    CompareView& empty = show("Hello", {});
    EXPECT_TRUE(empty.cards().empty());
    EXPECT_EQ(empty.sourceTextLabel()->text().toStdString(), "Hello");
}

TEST_F(CompareWindowTest, eachShowStandsAboveAPinnedMainWindowAndKeepsWhereTheUserPutIt) {
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    app::MainWindowController::ContentHooks hooks;
    app::MainWindowController main(defaults, [&](app::MainWindowController::ContentHooks h) {
        hooks = std::move(h);
        return new QWidget;
    });
    main.show();
    show("Hello", engineColumns(1));
    QWidget* window = controller->window();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window->move(window->pos() + QPoint(40, 30));
    QCoreApplication::processEvents();
    const QPoint moved = window->pos();

    hooks.onPinChanged(true);
    show("Hello again", engineColumns(1));
    EXPECT_EQ(controller->window(), window) << "one window for the process";
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved) << "not centred again";

    hooks.onPinChanged(false);
    show("Hello once more", engineColumns(1));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    main.close();
}

TEST_F(CompareWindowTest, aLocalServerShowsTheLocalSymbolAndEveryTextReadsInBothThemes) {
    BundledIconsOnly bundled;
    engines.push_back(FakeEngine::answering("cloud.ollama", "Ollama", "本机服务的译文"));
    engines.push_back(FakeEngine::answering("cloud.deepl", "DeepL", "云端的译文"));
    engines.push_back(FakeEngine::failing("cloud.x", "X", CloudEngineError::http(503)));
    std::vector<CompareColumn> columns = {
        {"cloud.ollama", "Ollama", true, CompareColumn::Engine{engines[0]}},
        {"cloud.deepl", "DeepL", false, CompareColumn::Engine{engines[1]}},
        {"cloud.x", "X", false, CompareColumn::Engine{engines[2]}}};
    CompareView& view = show("Hello", columns);
    ASSERT_TRUE(waitFor([&] {
        for (CompareCard* card : view.cards())
            if (!card->cell().isFinished()) return false;
        return true;
    }));
    settle();
    // The heading's symbol is the one drawn for this machine, not the cloud.
    // Compared by shape (the alpha channel): the colour is the heading's.
    const auto shape = [](QImage image) {
        return image.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_Alpha8);
    };
    const auto drawn = [&](CompareCard* card) {
        return shape(card->symbolLabel()->pixmap().toImage());
    };
    const auto symbol = [&](CompareCard* card, app::icons::Symbol which) {
        return shape(app::icons::tinted(which, Qt::black)
                         .pixmap(QSize(12, 12), card->devicePixelRatioF())
                         .toImage());
    };
    CompareCard* local = view.card("cloud.ollama");
    CompareCard* cloud = view.card("cloud.deepl");
    EXPECT_EQ(drawn(local), symbol(local, app::icons::Symbol::onDevice));
    EXPECT_NE(drawn(local), symbol(local, app::icons::Symbol::cloud));
    EXPECT_EQ(drawn(cloud), symbol(cloud, app::icons::Symbol::cloud));
    EXPECT_TRUE(
        saveCapture(*controller->window(), QStringLiteral("compare-window-local-server.png")));
    expectReadableInBothThemes(*controller->window(), QStringLiteral("compare-window"));
    // Switched back, the local symbol still.
    EXPECT_EQ(drawn(local), symbol(local, app::icons::Symbol::onDevice));
}

} // namespace
} // namespace quillora::test
