#include "app/UI/Components/LongTextWrap.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/Support/OutsideTextProbe.hpp"

#include <QLabel>

#include <gtest/gtest.h>

using quillora::app::LongTextWrap;
using quillora::test::longestClusterOf;
using quillora::test::longestUnbrokenOf;

namespace {

const QChar zeroWidthSpace(0x200B);

QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// What a read-only view shows: texts it must leave alone come back as they are, without a
// copy; an unbroken run gets breaks between its characters only, and nothing else changes.
TEST(LongTextWrapShown, leavesBreakableTextAloneAndBreaksOnlyUnbrokenRunsBetweenCharacters) {
    struct Case {
        const char* name;
        QString text;
        bool changes;
    };
    const Case cases[] = {
        {"a sentence", QStringLiteral("The cat sat on the mat."), false},
        {"a run at the bound", QString(LongTextWrap::longestRun, QLatin1Char('x')), false},
        {"words of a long text", repeated(QStringLiteral("lorem ipsum "), 500), false},
        // Chinese breaks between its characters: no white space, yet nothing to add.
        {"Chinese without spaces", repeated(QStringLiteral("猫在垫子上睡觉。"), 100), false},
        {"a run past the bound", QString(LongTextWrap::longestRun + 1, QLatin1Char('x')), true},
        // Each letter with its mark is one character: no break may part them.
        {"letters with marks", repeated(QStringLiteral("e\u0301"), 600), true},
        {"a run inside words",
         QStringLiteral("see ") + QString(5000, QLatin1Char('y')) + QStringLiteral(" end"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = LongTextWrap::shown(c.text);
        if (!c.changes) {
            EXPECT_EQ(shown.constData(), c.text.constData()) << "copied";
            continue;
        }
        EXPECT_LE(longestUnbrokenOf(shown), 2 * LongTextWrap::runPiece);
        QString without = shown;
        without.remove(zeroWidthSpace);
        EXPECT_EQ(without, c.text);
        for (qsizetype i = shown.indexOf(zeroWidthSpace); i >= 0;
             i = shown.indexOf(zeroWidthSpace, i + 1))
            ASSERT_TRUE(i + 1 < shown.size() &&
                        shown.at(i + 1).category() != QChar::Mark_NonSpacing)
                << "a break before a mark at " << i;
    }
}

TEST(LongTextWrapShown, cutsALongCharacterAndBreaksTheRunAfterIt) {
    const QString text =
        QStringLiteral("Z") + QString(5000, QChar(0x301)) + QString(1000, QLatin1Char('a'));
    const QString shown = LongTextWrap::shown(text);
    EXPECT_EQ(longestClusterOf(shown), static_cast<std::size_t>(LongTextWrap::longestCluster));
    // What is kept of the character, then the letters in pieces.
    EXPECT_LE(longestUnbrokenOf(shown), LongTextWrap::longestCluster);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("aaaa")));
}

// A view that shows only the start: a bounded length, "…" where the text was cut, never half
// of a surrogate pair.
TEST(LongTextWrapExcerpt, keepsTheStartBoundedAndMarksTheCut) {
    const QString shortText = QStringLiteral("短文本");
    EXPECT_EQ(LongTextWrap::excerpt(shortText), shortText);

    QString emoji = QString(LongTextWrap::longestExcerpt - 1, QLatin1Char(' '));
    emoji += QString::fromUtf8("😀") + QStringLiteral(" and more");
    const QString cut = LongTextWrap::excerpt(emoji);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_EQ(cut.size(), LongTextWrap::longestExcerpt) << "the pair goes whole or not at all";
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());

    const QString huge = QString(1000000, QLatin1Char('w'));
    const QString start = LongTextWrap::excerpt(huge);
    EXPECT_LT(start.size(), 2 * LongTextWrap::longestExcerpt);
    EXPECT_LE(longestUnbrokenOf(start), 2 * LongTextWrap::runPiece);
}

TEST(LongTextWrapMarkup, escapesTheTextAndKeepsItsLineBreaks) {
    EXPECT_EQ(LongTextWrap::markup(QStringLiteral("<b>a</b> & b\nc")),
              QStringLiteral("&lt;b&gt;a&lt;/b&gt; &amp; b<br>c"));
}

class LongTextWrapLabel : public quillora::test::DisplayTestSuite {};

TEST_F(LongTextWrapLabel, showsTheTextAsPlainTextBounded) {
    QLabel label;
    label.setTextFormat(Qt::RichText);
    LongTextWrap::setText(label, QStringLiteral("<i>x</i>") + QString(2000, QLatin1Char('x')));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_TRUE(label.text().startsWith(QStringLiteral("<i>x</i>")));
    EXPECT_LE(longestUnbrokenOf(label.text()), 2 * LongTextWrap::runPiece + 8);
}

} // namespace
