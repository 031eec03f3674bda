// Text copied out of a label comes as it came: the breaks that only its drawing needs (long
// runs of digits, hex, Khmer, Lao) stay out of Ctrl+C, PRIMARY and drags.

#include "app/UI/Components/OriginalTextCopy.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "platform/x11/X11SelectionReader.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using quillora::app::LongTextWrap;
using quillora::app::OriginalTextCopy;
using quillora::platform::X11SelectionReader;
using quillora::test::pumpUntil;

namespace {

const QChar zeroWidthSpace(0x200B);

QString repeated(const QString& piece, qsizetype length) {
    QString out;
    while (out.size() < length)
        out += piece;
    return out.left(length);
}

// Equal texts; else where they part, without printing pages of text.
testing::AssertionResult sameText(const std::optional<std::string>& actual,
                                  const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    if (!actual) return testing::AssertionFailure() << "nothing";
    const auto [a, e] =
        std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << actual->size() << " bytes for " << expected.size() << ", parting at byte "
           << (a - actual->begin())
           << " (zero width spaces: " << QString::fromStdString(*actual).count(QChar(0x200B))
           << ")";
}

struct Sample {
    const char* name;
    QString text;
};

// Each needs breaks to be drawn; the Khmer one has zero width spaces of its own, as Khmer
// writing puts between words, which a copy must keep.
std::vector<Sample> samples() {
    const QString khmerWord = QString::fromUtf8("ភាសាខ្មែរ");
    return {
        {"508 digits", repeated(QStringLiteral("0123456789"), 508)},
        {"a hex run", repeated(QStringLiteral("9f86d081884c7d659a2feaa0c55ad015"), 640)},
        {"Khmer", repeated(khmerWord, 450) + zeroWidthSpace + khmerWord + zeroWidthSpace +
                      repeated(khmerWord, 450)},
        {"Lao", repeated(QString::fromUtf8("ພາສາລາວ"), 500)},
    };
}

} // namespace

TEST(OriginalTextCopyMapping, givesTheGivenTextForEveryPartOfWhatIsDrawn) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const QString drawn = LongTextWrap::shown(s.text);
        ASSERT_GT(drawn.count(zeroWidthSpace), s.text.count(zeroWidthSpace)) << "no break added";
        EXPECT_EQ(OriginalTextCopy::originalOf(drawn, s.text, 0, drawn.size()), s.text);
        // Any part: the given characters it covers, the added breaks left out.
        for (const auto& [from, to] : {std::pair<qsizetype, qsizetype>{3, 100},
                                       {9, 10},
                                       {50, drawn.size()},
                                       {0, drawn.size() - 1}}) {
            QString expected;
            // Walking the drawn text: every character but an added break is the given one.
            qsizetype given = 0;
            for (qsizetype i = 0; i < drawn.size(); ++i) {
                const bool added = drawn.at(i) == zeroWidthSpace &&
                                   (given >= s.text.size() || s.text.at(given) != zeroWidthSpace);
                if (!added) {
                    if (i >= from && i < to) expected += s.text.at(given);
                    ++given;
                }
            }
            EXPECT_EQ(OriginalTextCopy::originalOf(drawn, s.text, from, to), expected)
                << from << ".." << to;
        }
    }
}

TEST(OriginalTextCopyMapping, coversWhatRichTextAndBoundedClustersLeaveOut) {
    // A letter with far more marks than a drawn cluster keeps, in a run that gets breaks.
    const QString marks = QStringLiteral("e") + QString(200, QChar(0x0301));
    const QString cut = marks + repeated(QStringLiteral("x"), 600);
    const QString drawnCut = LongTextWrap::shown(cut);
    ASSERT_LT(drawnCut.size(), cut.size());
    EXPECT_EQ(OriginalTextCopy::originalOf(drawnCut, cut, 0, drawnCut.size()), cut);
    // From the letter to just past it: the letter with every mark it came with.
    const qsizetype afterCluster = drawnCut.indexOf(QLatin1Char('x'));
    EXPECT_EQ(OriginalTextCopy::originalOf(drawnCut, cut, 0, afterCluster + 1),
              marks + QStringLiteral("x"));

    // Rich text: runs of spaces drawn as one, line breaks as separators, a cursor after.
    const QString given = QStringLiteral("a   b\nc");
    const QString drawn = QStringLiteral("a b") + QChar::LineSeparator + QStringLiteral("c ▌");
    EXPECT_EQ(OriginalTextCopy::originalOf(drawn, given, 0, drawn.size()), given);
    EXPECT_EQ(OriginalTextCopy::originalOf(drawn, given, 2, 5), QStringLiteral("b\nc"));
    EXPECT_EQ(OriginalTextCopy::originalOf(drawn, given, 4, drawn.size() - 1), QStringLiteral("c"));
}

namespace {

class OriginalTextCopyLabel : public quillora::test::DisplayTestSuite {
protected:
    // A wrapped, selectable label, plain or as rich text with a decoration after the text
    // (the streaming cursor of a result).
    QLabel& show(const QString& text, bool rich) {
        label_ = std::make_unique<QLabel>();
        label_->setWordWrap(true);
        label_->setFixedWidth(360);
        if (rich) {
            label_->setTextFormat(Qt::RichText);
            label_->setText(LongTextWrap::labelMarkup(*label_, text) +
                            QStringLiteral("<span style=\"color:gray\"> ▌</span>"));
        } else {
            LongTextWrap::setText(*label_, text);
        }
        label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label_->adjustSize();
        label_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(label_.get()));
        return *label_;
    }
    // Selects from the first character to the end of the text by mouse, as a user does,
    // dragging on far below the label (scripts drawn from fallback fonts can run taller
    // than the label's measured height).
    static void selectByMouse(QLabel& label) {
        const QPoint start(1, 3);
        const QPoint end(label.width() + 40, label.height() + 4000);
        QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(&label, QPoint(label.width() / 2, label.height() / 2));
        QTest::mouseMove(&label, end);
        QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, end);
    }
    // The selection's text as another program gets it, over the X server.
    static std::optional<std::string> readAsAnotherProgram(const char* selection) {
        X11SelectionReader::Content content;
        quillora::test::runBesideEventLoop(
            [&] { content = X11SelectionReader::read({.selection = selection}); });
        return content.text;
    }

    std::unique_ptr<QLabel> label_;
};

} // namespace

TEST_F(OriginalTextCopyLabel, copiesAndThePrimarySelectionHoldExactlyTheTextGiven) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const bool rich : {false, true}) {
        for (const Sample& s : samples()) {
            SCOPED_TRACE(std::string(s.name) + (rich ? ", rich text" : ", plain text"));
            QLabel& label = show(s.text, rich);
            const std::string expected = s.text.toStdString();

            selectByMouse(label);
            ASSERT_TRUE(label.hasSelectedText());
            EXPECT_GT(label.selectedText().count(zeroWidthSpace), s.text.count(zeroWidthSpace))
                << "the drawn text has its breaks";
            EXPECT_TRUE(sameText(clipboard->text(QClipboard::Selection).toStdString(), expected));
            EXPECT_TRUE(sameText(readAsAnotherProgram("PRIMARY"), expected));

            QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(sameText(clipboard->text(QClipboard::Clipboard).toStdString(), expected));
            EXPECT_TRUE(sameText(readAsAnotherProgram("CLIPBOARD"), expected));
            EXPECT_FALSE(clipboard->mimeData()->hasHtml()) << "the rich form has the breaks";
        }
    }
}

TEST_F(OriginalTextCopyLabel, aPartOfTheTextCopiesAsThatPart) {
    const Sample digits = samples().front();
    QLabel& label = show(digits.text, false);
    const QString drawn = LongTextWrap::shown(digits.text);
    // Drawn characters 100 to 300: 200 drawn, of which the added breaks are not given.
    label.setSelection(100, 200);
    QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
    QString expected = drawn.mid(100, 200);
    expected.remove(zeroWidthSpace);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    QString before = drawn.left(100);
    before.remove(zeroWidthSpace);
    EXPECT_EQ(expected, digits.text.mid(before.size(), expected.size()));
}

TEST_F(OriginalTextCopyLabel, aDragCarriesTheTextGiven) {
    const Sample hex = samples().at(1);
    QLabel& label = show(hex.text, true);
    label.setSelection(0, static_cast<int>(LongTextWrap::shown(hex.text).size()));
    std::optional<QString> dragged;
    // Inside the drag's own loop: what a drop would get, then the drag is called off.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* drag = label.findChild<QDrag*>();
        if (!drag) return;
        if (!dragged && drag->mimeData()) dragged = drag->mimeData()->text();
        QDrag::cancel();
    });
    watch.start(100);
    const QPoint inside(20, 5);
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, inside);
    QTest::mouseMove(&label, inside + QPoint(40, 40));
    QTest::mouseMove(&label, inside + QPoint(80, 80));
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, inside + QPoint(80, 80));
    pumpUntil([&] { return dragged.has_value(); });
    ASSERT_TRUE(dragged.has_value()) << "no drag started";
    EXPECT_EQ(*dragged, hex.text);
}
