/*
 * Builds a card once, with a loading row, a result row and a failure row, and then shows the one
 * that fits the cell's state. The cell emits stateChanged, refresh() reads the new state from it,
 * switches the rows and fills the labels of the visible one. Copying takes the text from the cell
 * too, so the cell's state is the single source of what the card offers. A palette change redraws
 * the heading's symbol, which is a pixmap.
 */
#include "app/UI/Compare/CompareCard.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/MeasuredLabel.hpp"
#include "app/UI/Components/TextTone.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

// pointSizeF() is -1 for a font whose size was set in pixels, so 10 points stand in for it. A base
// of 10 points with factor 0.85 gives 8.5.
QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    font.setPointSizeF((base.pointSizeF() > 0 ? base.pointSizeF() : 10.0) * factor);
    return font;
}

// The colours of the heading: green for this machine, blue for a service, made readable on
// the card's surface.
QLabel* iconLabel(const QIcon& icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    // The size is in logical pixels: at a device pixel ratio of 2, a 14 pixel icon is drawn from
    // up to 28 device pixels and stays sharp.
    label->setPixmap(icon.pixmap(QSize(size, size), parent->devicePixelRatioF()));
    return label;
}

const QColor localGreen(0x1E, 0x9E, 0x4A);
const QColor serviceBlue(0x1F, 0x6F, 0xD6);

QColor headingColour(bool isLocal, const QPalette& palette) {
    return tone::readable(isLocal ? localGreen : serviceBlue, tone::textSurfaces(palette));
}

} // namespace

// The cell must not be null: the constructor connects to it and reads its state. Starting it is
// left to the caller.
CompareCard::CompareCard(const CompareColumn& column, std::unique_ptr<CompareCell> cell,
                         QWidget* parent)
    : QFrame(parent), columnID_(column.id), isLocal_(column.isLocal), cell_(std::move(cell)) {
    setObjectName("compareCard");
    setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name set above, so the background and the rounded corners stay
    // off the labels inside the card.
    setStyleSheet(QStringLiteral(
        "#compareCard { background: rgba(127,127,127,0.07); border-radius: 10px; }"));
    setMinimumSize(minimumCardWidth, minimumCardHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    // Heading.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(4);
    symbol_ = new QLabel(this);
    symbol_->setObjectName("compareSymbol");
    symbol_->setFixedSize(12, 12);
    refreshSymbol();
    heading->addWidget(symbol_);
    title_ = new QLabel(QString::fromStdString(column.title), this);
    title_->setObjectName("compareTitle");
    // A QLabel guesses the format by default and would read a title containing tags as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(scaled(font(), 0.85));
    tone::applyHue(title_, column.isLocal ? localGreen : serviceBlue);
    heading->addWidget(title_);
    heading->addStretch(1);
    layout->addLayout(heading);

    // Loading.
    loading_ = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(6);
    auto* busy = new QProgressBar(loading_);
    busy->setRange(0, 0); // indeterminate
    // A thin running bar, as in the main window's slots; a square one reads as a block.
    busy->setFixedSize(40, 6);
    busy->setTextVisible(false);
    loadingRow->addWidget(busy, 0, Qt::AlignVCenter);
    auto* translating = new QLabel(QStringLiteral("翻译中…"), loading_);
    tone::apply(translating, tone::Tone::secondary);
    loadingRow->addWidget(translating);
    loadingRow->addStretch(1);
    layout->addWidget(loading_);

    // Result, with its copy button beside it and the footnote under it.
    resultRow_ = new QWidget(this);
    auto* resultColumn = new QVBoxLayout(resultRow_);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(4);
    auto* resultLine = new QHBoxLayout;
    resultLine->setSpacing(4);
    result_ = new MeasuredLabel(resultRow_);
    result_->setObjectName("compareResult");
    result_->setWordWrap(true);
    result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    result_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    resultLine->addWidget(result_, 1);
    copy_ = new QToolButton(resultRow_);
    copy_->setObjectName("compareCopy");
    copy_->setAutoRaise(true);
    copy_->setIcon(icons::icon(icons::Symbol::copy));
    copy_->setIconSize(QSize(14, 14));
    copy_->setToolTip(QStringLiteral("复制"));
    copy_->setAccessibleName(QStringLiteral("复制"));
    // Clicking the button leaves the keyboard focus where it was; Tab does not reach the button
    // either.
    copy_->setFocusPolicy(Qt::NoFocus);
    resultLine->addWidget(copy_, 0, Qt::AlignTop);
    resultColumn->addLayout(resultLine);
    footnote_ = new QLabel(resultRow_);
    footnote_->setObjectName("compareFootnote");
    footnote_->setTextFormat(Qt::PlainText);
    footnote_->setFont(scaled(font(), 0.78));
    tone::apply(footnote_, tone::Tone::secondary);
    // Being inside resultRow_, the footnote disappears with the result whatever its own
    // visibility.
    resultColumn->addWidget(footnote_);
    layout->addWidget(resultRow_);

    // Failure.
    failureRow_ = new QWidget(this);
    auto* failureLine = new QHBoxLayout(failureRow_);
    failureLine->setContentsMargins(0, 0, 0, 0);
    failureLine->setSpacing(5);
    const QColor error = tone::colour(tone::Tone::error, palette());
    failureLine->addWidget(iconLabel(icons::tinted(icons::Symbol::warning, error), 14, failureRow_),
                           0, Qt::AlignTop);
    failure_ = new QLabel(failureRow_);
    failure_->setObjectName("compareFailure");
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setFont(scaled(font(), 0.95));
    tone::apply(failure_, tone::Tone::error);
    failureLine->addWidget(failure_, 1);
    layout->addWidget(failureRow_);
    // Takes up the spare height of a tall card, so that the visible row stays right under the
    // heading.
    layout->addStretch(1);

    // Sends the cell's text and not the label's, which holds markup. The kind is checked at the
    // moment of the click, so a loading or failed state emits nothing.
    connect(copy_, &QToolButton::clicked, this, [this] {
        if (cell_->state().kind == CompareCell::State::Kind::text)
            emit copyRequested(cell_->state().text);
    });
    connect(cell_.get(), &CompareCell::stateChanged, this, &CompareCard::refresh);
    // The cell sends no signal for the state it already has. Without this first call all three
    // rows would show together until the first change.
    refresh();
}

// The colour is part of the pixels, so it is worked out from the current palette on each call.
// This needs symbol_ to exist; changeEvent() checks that, as an event may come before the
// constructor has created the label.
void CompareCard::refreshSymbol() {
    const QIcon icon = icons::tinted(isLocal_ ? icons::Symbol::onDevice : icons::Symbol::cloud,
                                     headingColour(isLocal_, palette()));
    symbol_->setPixmap(icon.pixmap(QSize(12, 12), devicePixelRatioF()));
}

void CompareCard::changeEvent(QEvent* event) {
    // The symbol is a picture in the heading's colour: drawn again for a new palette.
    if (event->type() == QEvent::PaletteChange && symbol_) refreshSymbol();
    QFrame::changeEvent(event);
}

// Destroying cell_ requests a stop of its current run. The child widgets go later, in the base
// class destructor.
CompareCard::~CompareCard() = default;

// Runs for the first state and after each change, and may go from any kind to any other, since a
// card that comes back into view asks again. Each row's visibility is therefore set every time,
// not just switched on.
void CompareCard::refresh() {
    using Kind = CompareCell::State::Kind;
    const CompareCell::State& state = cell_->state();
    loading_->setVisible(state.kind == Kind::loading);
    resultRow_->setVisible(state.kind == Kind::text);
    failureRow_->setVisible(state.kind == Kind::failed);
    if (state.kind == Kind::failed)
        LongTextWrap::setText(*failure_, QString::fromStdString(state.text));
    if (state.kind == Kind::text) {
        // The label reads its text as markup, so the result must pass through labelMarkup(): set
        // directly, a piece such as "<b>" would be taken as a tag.
        result_->setTextFormat(Qt::RichText);
        result_->setText(LongTextWrap::labelMarkup(*result_, QString::fromStdString(state.text)));
        result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // An empty result still shows its row, but there is nothing to copy.
        copy_->setEnabled(!state.text.empty());
    }
    // A result without a footnote hides the label, which could otherwise still show the footnote
    // of an earlier result.
    footnote_->setVisible(state.kind == Kind::text && state.footnote.has_value());
    if (state.footnote) LongTextWrap::setText(*footnote_, QString::fromStdString(*state.footnote));
}

} // namespace quillora::app
