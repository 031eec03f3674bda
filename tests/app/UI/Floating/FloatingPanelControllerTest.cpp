#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

namespace quillora::test {
namespace {

using app::FloatingPanelController;
using app::TranslationResultView;

class FloatingPanelTest : public TranslationRunFixture {
protected:
    void TearDown() override {
        panel.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        TranslationRunFixture::TearDown();
    }

    // A result card over `vm` wired to the panel as the shell wires it.
    TranslationResultView* card(TranslationViewModel* vm) {
        auto* view = new TranslationResultView(vm, {&settings, std::nullopt});
        QObject::connect(view, &TranslationResultView::closeRequested, &panel,
                         &FloatingPanelController::close);
        QObject::connect(view, &TranslationResultView::pinChanged, &panel,
                         &FloatingPanelController::setPinned);
        QObject::connect(view, &TranslationResultView::layoutChanged, &panel,
                         &FloatingPanelController::refreshSize);
        return view;
    }
    QRect visibleArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    QRect frame() const { return panel.panel()->geometry(); }

    static void capture(QWidget* widget, const QString& name) {
        EXPECT_TRUE(widget->grab().save(quillora::test::screenshotFile(name)))
            << name.toStdString();
    }

    AppSettings settings{defaults};
    FloatingPanelController panel;
    std::shared_ptr<HandFedStreamingEngine> engine =
        std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
};

TEST_F(FloatingPanelTest, opensBesideThePointerAndInsideTheScreen) {
    struct Case {
        const char* name;
        QPoint at;
        bool rightOfPointer;
        bool belowPointer;
    };
    const QRect area = visibleArea();
    const std::vector<Case> cases = {
        {"room everywhere", area.center() - QPoint(200, 200), true, true},
        {"near the right edge", QPoint(area.right() - 20, area.top() + 100), false, true},
        {"near the bottom edge", QPoint(area.left() + 100, area.bottom() - 20), true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto vm = viewModel("", Mode::systemLocal());
        panel.show(card(vm.get()), test.at);
        ASSERT_TRUE(panel.isOpen());
        const QRect f = frame();
        EXPECT_EQ(f.left() > test.at.x(), test.rightOfPointer) << f.x();
        EXPECT_EQ(f.top() > test.at.y(), test.belowPointer) << f.y();
        if (test.rightOfPointer) {
            EXPECT_EQ(f.left(), test.at.x() + 12);
        }
        if (test.belowPointer) {
            EXPECT_EQ(f.top(), test.at.y() + 12);
        }
        EXPECT_TRUE(area.adjusted(8, 8, -8, -8).contains(f));
        EXPECT_FALSE(panel.panel()->isActiveWindow()) << "the panel leaves the keyboard alone";
        panel.close();
        EXPECT_FALSE(panel.isOpen());
    }
}

TEST_F(FloatingPanelTest, growsDownwardsWithStreamedTextKeepingItsTopEdge) {
    auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 60));
    const QRect opened = frame();
    auto producer = engine->producer(0);
    ASSERT_TRUE(producer);
    std::string line = "Tengo un perro que corre por el parque todas las mañanas. ";
    for (int i = 0; i < 6; ++i)
        producer->push(line);
    ASSERT_TRUE(waitFor([&] { return frame().height() > opened.height(); }, 1s))
        << opened.height() << " fitting " << panel.panel()->fittingSize().height() << " body "
        << static_cast<TranslationResultView*>(panel.rootView())->bodyHeight() << " text "
        << vm->targetText().size();
    EXPECT_EQ(frame().top(), opened.top());
    EXPECT_EQ(frame().left(), opened.left());
    producer->finish();
    ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
    EXPECT_EQ(frame().size(), panel.panel()->fittingSize());
}

TEST_F(FloatingPanelTest, aSecondResultReplacesTheContentWherePanelAndPinStand) {
    auto first = viewModel("", Mode::systemLocal());
    panel.show(card(first.get()), visibleArea().center());
    panel.panel()->move(frame().topLeft() + QPoint(-50, -40));
    const QPoint dragged = frame().topLeft();
    panel.setPinned(true);
    auto second = viewModel("", Mode::systemLocal());
    TranslationResultView* replacement = card(second.get());
    panel.show(replacement, QPoint(5, 5));
    EXPECT_EQ(panel.rootView(), replacement);
    EXPECT_EQ(frame().topLeft(), dragged);
    EXPECT_TRUE(panel.pinned());
    panel.close();
    EXPECT_FALSE(panel.pinned()) << "a closed panel forgets its pin";
}

TEST_F(FloatingPanelTest, anOutsideClickClosesItUnlessPinnedAndAClickInsideNever) {
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    X11TestClient elsewhere;
    auto vm = viewModel("", Mode::systemLocal());
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
    ASSERT_TRUE(panel.watchesOutsideClicks());
    const QPoint inside = frame().center();
    const QPoint outside = visibleArea().bottomRight() - QPoint(30, 30);

    pointer.click(inside.x(), inside.y());
    pumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(panel.isOpen()) << "a click into the panel keeps it";

    panel.setPinned(true);
    pointer.click(outside.x(), outside.y(), 3);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(panel.isOpen()) << "pinned";

    panel.setPinned(false);
    pointer.click(outside.x(), outside.y(), 3);
    EXPECT_TRUE(pumpUntil([&] { return !panel.isOpen(); })) << "a right click elsewhere closes";
}

TEST_F(FloatingPanelTest, escapeClosesItFromAnyWindowOfTheApplicationAndIsConsumed) {
    QLineEdit other;
    other.setWindowTitle("another window");
    other.setGeometry(700, 400, 200, 30);
    other.show();
    other.activateWindow();
    other.setFocus();
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow(); }));
    int escapesSeen = 0;
    struct Counter : QObject {
        int* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                ++*seen;
            return false;
        }
    } counter;
    counter.seen = &escapesSeen;
    other.installEventFilter(&counter);

    auto vm = viewModel("", Mode::systemLocal());
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
    X11TestClient typist;
    typist.typeKeys({0xff1b}); // Escape, into the focused window of this application
    ASSERT_TRUE(pumpUntil([&] { return !panel.isOpen(); }));
    EXPECT_EQ(escapesSeen, 0) << "the Escape went to the panel only";

    typist.typeKeys({0xff1b});
    EXPECT_TRUE(pumpUntil([&] { return escapesSeen == 1; })) << "once closed, Escape passes";
}

TEST_F(FloatingPanelTest, aClickIntoThePanelGivesItTheKeyboard) {
    XTestPointer pointer;
    auto vm = viewModel("", Mode::systemLocal());
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return panel.panel()->isVisible(); }));
    pumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(panel.panel()->isActiveWindow());
    const QPoint header = frame().topLeft() + QPoint(40, 14);
    pointer.click(header.x(), header.y());
    EXPECT_TRUE(pumpUntil([&] { return panel.panel()->isActiveWindow(); }));
    EXPECT_TRUE(panel.isOpen());
}

TEST_F(FloatingPanelTest, anEmptyCardOpenedForTypingTakesTheKeyboardInItsEditor) {
    auto vm = viewModel("", Mode::systemLocal());
    auto* view = card(vm.get());
    panel.show(view, visibleArea().topLeft() + QPoint(100, 100));
    panel.focusForTyping();
    ASSERT_TRUE(pumpUntil([&] { return panel.panel()->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view->sourceRow()->editor()));
}

TEST_F(FloatingPanelTest, capturesShortLongAndFailedResults) {
    const QPoint at = visibleArea().topLeft() + QPoint(80, 60);
    {
        auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        producer->push("Tengo un perro.");
        producer->finish();
        ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
        capture(panel.panel(), "floating-panel-short.png");
        panel.close();
        settle();
    }
    {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "The committee reviewed the proposal in detail and approved it. ";
        engine = std::make_shared<HandFedStreamingEngine>("cloud.stream2", "Stream");
        auto vm = viewModel(text, Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        ASSERT_TRUE(producer);
        producer->push("El comité revisó la propuesta en detalle y la aprobó. ");
        producer->finish();
        ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
        auto* view = static_cast<TranslationResultView*>(panel.rootView());
        EXPECT_FALSE(view->professionalHint()->isHidden());
        capture(panel.panel(), "floating-panel-long.png");
        panel.close();
        settle();
    }
    {
        engine = std::make_shared<HandFedStreamingEngine>("cloud.stream3", "Stream");
        auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        ASSERT_TRUE(producer);
        producer->push("Tengo");
        producer->fail(CloudEngineError::missingKey());
        ASSERT_TRUE(waitFor([&] { return vm->status().isFailed(); }));
        auto* view = static_cast<TranslationResultView*>(panel.rootView());
        EXPECT_FALSE(view->retryButton()->isHidden());
        capture(panel.panel(), "floating-panel-failure.png");
        panel.close();
        settle();
    }
}

} // namespace
} // namespace quillora::test
