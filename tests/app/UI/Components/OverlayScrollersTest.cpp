/*
 * Fills a shown window with text areas too small for their text and checks that overlaid scroll
 * bars stop taking width from the viewport. One test applies the overlay straight to a widget
 * tree. The other leaves it to a tracker parented to the window, which covers areas added later
 * and follows its own changes of parent.
 */
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

using namespace quillora::app;
using quillora::test::pumpUntil;

namespace {

class OverlayScrollersTest : public quillora::test::DisplayTestSuite {
protected:
    // A scroll area whose content is taller than it, so a scroll bar is due.
    static QPlainTextEdit* longText() {
        // Returned without a parent: the caller has to put it into a layout or under a widget,
        // which then deletes it.
        auto* edit = new QPlainTextEdit;
        QString text;
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("第 %1 行\n").arg(i);
        edit->setPlainText(text);
        edit->setFixedSize(200, 120);
        return edit;
    }
};

TEST_F(OverlayScrollersTest, scrollBarsFloatOverTheContentOfEveryArea) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QPlainTextEdit* plain = longText();
    auto* outer = new QScrollArea;
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout(inner);
    QPlainTextEdit* nested = longText();
    innerLayout->addWidget(nested);
    outer->setWidget(inner);
    layout->addWidget(plain);
    layout->addWidget(outer);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(OverlayScrollers::isOverlaid(plain));
    // The baseline, read with the bar still beside the text, so it must come before apply().
    const int besideWidth = plain->viewport()->width();

    OverlayScrollers::apply(&window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(OverlayScrollers::isOverlaid(plain));
    EXPECT_TRUE(OverlayScrollers::isOverlaid(outer));
    EXPECT_TRUE(OverlayScrollers::isOverlaid(nested)) << "areas inside areas too";
    // The bar no longer takes width from the text.
    EXPECT_GT(plain->viewport()->width(), besideWidth);
    EXPECT_EQ(plain->viewport()->width(), plain->contentsRect().width());
}

TEST_F(OverlayScrollersTest, trackerCoversAreasAddedLaterAndFollowsItsWindow) {
    QWidget first;
    auto* layout = new QVBoxLayout(&first);
    auto* tracker = new OverlayScrollersTracker(&first);
    layout->addWidget(longText());
    first.show();
    EXPECT_TRUE(tracker->isTicking());
    EXPECT_EQ(tracker->trackedWindow(), &first);

    // A new result slot appears after the window did.
    QPlainTextEdit* late = longText();
    layout->addWidget(late);
    // No event has been processed since the area was added, so the tracker's timer cannot have
    // fired yet.
    EXPECT_FALSE(OverlayScrollers::isOverlaid(late));
    tracker->applySoon();
    EXPECT_TRUE(OverlayScrollers::isOverlaid(late)) << "at once when the owner updates";
    QPlainTextEdit* later = longText();
    layout->addWidget(later);
    // Up to one interval may pass before the next tick; the second is slack for a slow machine.
    EXPECT_TRUE(
        pumpUntil([&] { return OverlayScrollers::isOverlaid(later); },
                  std::chrono::milliseconds(2 * OverlayScrollersTracker::reapplyIntervalMs)))
        << "within the re-apply interval";

    // Moved to another window: it looks after that one only.
    QWidget second;
    auto* secondText = longText();
    secondText->setParent(&second);
    // The text area is already in the window, and no events run before the checks, so the move
    // itself has to apply the overlay.
    tracker->setParent(&second);
    EXPECT_TRUE(tracker->isTicking());
    EXPECT_EQ(tracker->trackedWindow(), &second);
    EXPECT_TRUE(OverlayScrollers::isOverlaid(secondText));

    // Out of any window: no timer.
    tracker->setParent(nullptr);
    EXPECT_FALSE(tracker->isTicking());
    EXPECT_EQ(tracker->trackedWindow(), nullptr);
    // With no parent left, nothing else would delete the tracker.
    delete tracker;
}

} // namespace
