// A reader row's texts: every source and translation text keeps 3 points of extra space
// between its lines, whatever its kind and size, and shows markup-like text as it is.
#include "app/UI/Reader/ReaderSegmentRow.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include <QLabel>
#include <QTextDocumentFragment>

using namespace quillora;
using app::ReaderSegmentRow;
using app::ReaderViewModel;

namespace {

class ReaderSegmentRowTest : public test::DisplayTestSuite {};

// The height the same text takes in a plain label of the same font and width.
int plainHeight(const QLabel& styled, const QString& text, int width) {
    QLabel plain(text);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setFont(styled.font());
    return plain.heightForWidth(width);
}

QString shownText(const QLabel& label) {
    return QTextDocumentFragment::fromHtml(label.text()).toPlainText();
}

TEST_F(ReaderSegmentRowTest, sourceAndTranslationLinesHaveThreePointsOfExtraSpacing) {
    const QString text = QStringLiteral("第一行 <b>粗</b> & 1 < 2\n第二行\n第三行");
    struct Case {
        ReaderSegment::Kind kind;
        double fontSize;
    };
    const std::vector<Case> cases = {{ReaderSegment::Kind::paragraph(), 11},
                                     {ReaderSegment::Kind::paragraph(), 20},
                                     {ReaderSegment::Kind::heading(1), 15},
                                     {ReaderSegment::Kind::quote(), 15},
                                     {ReaderSegment::Kind::listItem(), 13}};
    constexpr int width = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind.type)) + " at " +
                     std::to_string(c.fontSize));
        ReaderSegmentRow row;
        ReaderViewModel::Row value;
        value.segment = {1, c.kind, text.toStdString()};
        value.translation = text.toStdString();
        value.state = ReaderViewModel::RowState::done(false);
        row.setRow(value, {ReaderLayout::stacked, c.fontSize, {}, true});
        for (const char* name : {"readerSource", "readerTranslation"}) {
            SCOPED_TRACE(name);
            auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(shownText(*label), text) << "shown as written, line breaks kept";
            EXPECT_EQ(label->heightForWidth(width) - plainHeight(*label, text, width),
                      3 * ReaderSegmentRow::extraLineSpacing)
                << "three lines, each 3 points further apart";
        }
    }
}

} // namespace
