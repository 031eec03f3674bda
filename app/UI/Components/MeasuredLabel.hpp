#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <array>

namespace quillora::app {

// A word-wrapped label for text from outside that lays its text out once per width.
//
// QLabel lays its whole text out again for every height-for-width question, and one layout
// pass of nested boxes in a scroll area asks it many times for the same few widths. For a long text
// (a reply of hundreds of thousands of letters) each answer costs about a second of the interface
// thread. This label remembers the heights it measured together with everything QLabel's measure
// reads (text, format, interaction, font and resolution, margins, indent, alignment and wrapping,
// frame, minimum width, direction); a change to any of them measures again. For text only: an
// empty label (a pixmap's) is measured by QLabel each time.
class MeasuredLabel : public QLabel {
public:
    explicit MeasuredLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    struct Inputs {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        // Selectable plain text is measured as a document, other plain text by font metrics.
        int interaction = 0;
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        int frameWidth = 0;
        int minimumWidth = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Inputs& other) const = default;
    };
    Inputs inputs() const;

    struct Measured {
        int width = -1;
        int height = -1;
    };
    // A pass of the result card asks for about five widths (the card's, the scroll area's
    // with and without its bar, a minimum); kept in turn, oldest replaced first.
    static constexpr int widthsRemembered = 8;

    mutable Inputs measuredFor_;
    mutable std::array<Measured, widthsRemembered> measured_{};
    mutable int nextSlot_ = 0;
};

} // namespace quillora::app
