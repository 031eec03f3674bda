#include "app/UI/Components/MeasuredLabel.hpp"

#include "tests/app/Platform/DisplayTestSuite.hpp"

#include <QLabel>

#include <functional>

using quillora::app::MeasuredLabel;

namespace {

class MeasuredLabelTest : public quillora::test::DisplayTestSuite {};

const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog. ");

void wrapped(QLabel& label) {
    label.setWordWrap(true);
    label.setTextFormat(Qt::PlainText);
    label.setText(sentence.repeated(6));
}

// A change after a measurement gives the height QLabel itself gives for the changed label, at
// the width measured before and at one not measured yet: a remembered height never outlives
// what it was measured for.
TEST_F(MeasuredLabelTest, aChangeAfterAMeasurementGivesTheNewHeight) {
    struct Case {
        const char* name;
        std::function<void(QLabel&)> change;
        // Whether the height at the measured width changes (so that a stale one would show).
        bool changesHeight;
    };
    const Case cases[] = {
        {"a longer text", [](QLabel& l) { l.setText(sentence.repeated(12)); }, true},
        {"a shorter text of the same kind", [](QLabel& l) { l.setText(sentence); }, true},
        {"a larger font",
         [](QLabel& l) {
             QFont font = l.font();
             font.setPointSizeF(font.pointSizeF() * 2);
             l.setFont(font);
         },
         true},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(0, 20, 0, 20); }, true},
        {"a margin", [](QLabel& l) { l.setMargin(30); }, true},
        {"an indent", [](QLabel& l) { l.setIndent(120); }, true},
        {"wrapping turned off", [](QLabel& l) { l.setWordWrap(false); }, true},
        {"rich text with line breaks",
         [](QLabel& l) {
             l.setTextFormat(Qt::RichText);
             l.setText(QStringLiteral("a<br>b<br>c<br>d<br>e<br>f<br>g<br>h<br>i<br>j<br>k"));
         },
         true},
        {"a frame", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); }, false},
        {"a selectable text",
         [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }, false},
        {"a style sheet font",
         [](QLabel& l) {
             l.setStyleSheet("font-size: 30px;");
             l.ensurePolished();
         },
         true},
    };
    const int measuredWidth = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredLabel measured;
        wrapped(measured);
        const int before = measured.heightForWidth(measuredWidth);
        ASSERT_EQ(measured.heightForWidth(measuredWidth), before);
        c.change(measured);

        QLabel plain;
        wrapped(plain);
        c.change(plain);
        for (const int width : {measuredWidth, 320}) {
            SCOPED_TRACE(width);
            EXPECT_EQ(measured.heightForWidth(width), plain.heightForWidth(width));
        }
        if (c.changesHeight) {
            EXPECT_NE(plain.heightForWidth(measuredWidth), before);
        }
    }
}

// Unchanged, it answers as QLabel does for every width, however many a layout asks for and
// in whatever order.
TEST_F(MeasuredLabelTest, answersAsQLabelForManyWidthsInTurn) {
    MeasuredLabel measured;
    wrapped(measured);
    QLabel plain;
    wrapped(plain);
    for (int round = 0; round < 3; ++round) {
        for (int width = 60; width <= 600; width += 45) {
            ASSERT_EQ(measured.heightForWidth(width), plain.heightForWidth(width))
                << "width " << width << " in round " << round;
        }
    }
}

} // namespace
