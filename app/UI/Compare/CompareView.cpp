/*
 * Builds the source heading, text and card grid once, in the constructor, and afterwards adapts
 * them to size and scrolling. Showing, scrolling and resizing all lead to followView(), which
 * checks each card's place against the viewport and starts or cancels its cell when the answer has
 * changed. arrange() moves the same cards between rows without touching their runs. stop() is
 * final: nothing clears stopped_, so a stopped view has to be replaced rather than reused.
 */
#include "app/UI/Compare/CompareView.hpp"

#include "app/UI/Compare/CompareCard.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/OriginalTextCopy.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "core/Models/LanguageNames.hpp"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora::app {

namespace {

// The first `lines` lines of `full` as `label` would wrap it at `width`, with "…" where the
// text goes on. Only its start is laid out.
QString firstLines(const QString& full, const QFont& font, int width, int lines) {
    const QString text = LongTextWrap::excerpt(full);
    // Without a usable width nothing can be wrapped, so the whole excerpt is returned.
    if (width <= 0) return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int end = 0;
    int count = 0;
    while (count < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        end = line.textStart() + line.textLength();
        ++count;
    }
    // One line past the limit is requested just to learn whether text is left over; the layout
    // must still be open for that.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (!more) return text;
    QString shown = text.left(end).trimmed();
    // One character makes way for the ellipsis, which would otherwise lengthen a line that may
    // already be full. A lone character is kept.
    if (shown.size() > 1) shown.chop(1);
    return shown + QStringLiteral("…");
}

} // namespace

CompareView::CompareView(std::string sourceText, std::string sourceLanguage,
                         std::string targetLanguage, const std::vector<CompareColumn>& columns,
                         QWidget* parent)
    : QWidget(parent), sourceText_(std::move(sourceText)) {
    setObjectName("compareView");
    setMinimumSize(minimumViewWidth, minimumViewHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(4);
    heading_ =
        new QLabel(QString::fromStdString("原文 · " + LanguageNames::name(sourceLanguage)), header);
    heading_->setObjectName("compareSourceHeading");
    QFont caption = font();
    // pointSizeF() is negative for a font sized in pixels; 10 points then stand in, giving a
    // caption of 8.5.
    caption.setPointSizeF((caption.pointSizeF() > 0 ? caption.pointSizeF() : 10.0) * 0.85);
    heading_->setFont(caption);
    tone::apply(heading_, tone::Tone::secondary);
    headerLayout->addWidget(heading_);
    source_ = new QLabel(header);
    source_->setObjectName("compareSource");
    source_->setTextFormat(Qt::PlainText);
    source_->setWordWrap(true);
    source_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label starts with the excerpt; resizeEvent() cuts it to sourceLines lines once there is
    // a width to wrap at.
    source_->setText(LongTextWrap::excerpt(QString::fromStdString(sourceText_)));
    // Copied out of the excerpt, the source comes whole and as it came.
    OriginalTextCopy::remember(*source_, QString::fromStdString(sourceText_));
    headerLayout->addWidget(source_);
    layout->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    layout->addWidget(divider);

    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    // The host follows the viewport's width, so arrange() can count columns from the viewport and
    // the horizontal bar can stay off.
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridHost_ = new QWidget(scroller_);
    gridHost_->setAutoFillBackground(false);
    auto* hostLayout = new QVBoxLayout(gridHost_);
    hostLayout->setContentsMargins(12, 12, 12, 12);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(gridSpacing);
    grid_->setVerticalSpacing(gridSpacing);
    hostLayout->addLayout(grid_);
    // Spare height collects below the grid, so a few cards stay at the top instead of spreading
    // out.
    hostLayout->addStretch(1);
    scroller_->setWidget(gridHost_);
    scroller_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroller_, 1);

    // The languages are moved from here, so whatever else reads them, such as the heading above,
    // has to come earlier.
    const TranslationRequest request{sourceText_, std::move(sourceLanguage),
                                     std::move(targetLanguage), std::nullopt};
    for (const CompareColumn& column : columns) {
        // The grid host owns the card as its Qt parent, and cards_ keeps a plain pointer. The
        // false flag added with it keeps both lists on one index and lets the first followView()
        // start the cards in view.
        auto* card = new CompareCard(column, CompareCell::make(column, request), gridHost_);
        cards_.push_back(card);
        inView_.push_back(false);
        connect(card, &CompareCard::copyRequested, this, &CompareView::copyRequested);
    }
    connect(scroller_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CompareView::followView);
    // The viewport narrows when the scroll bar appears: the grid follows its width.
    scroller_->viewport()->installEventFilter(this);
    arrange();
}

CompareView::~CompareView() {
    // The cards are child widgets, destroyed only after this body has run, so their cells can
    // still be reached.
    stop();
}

// Searches in column order; if two columns shared an ID the first would be returned, and an
// unknown ID gives null.
CompareCard* CompareView::card(const std::string& columnID) const {
    for (CompareCard* c : cards_)
        if (c->columnID() == columnID) return c;
    return nullptr;
}

void CompareView::stop() {
    // Once this is set, a followView() still waiting in a timer returns without starting anything.
    stopped_ = true;
    for (CompareCard* c : cards_)
        c->cell().stop();
}

void CompareView::arrange() {
    const QMargins margins = gridHost_->layout()->contentsMargins();
    const int width =
        std::max(0, scroller_->viewport()->width() - margins.left() - margins.right());
    // n cards need n widths and n - 1 gaps, so one gap is added to the width before dividing. With
    // 240-wide cards and gaps of 12, a width of 492 gives 504 / 252 = 2 columns and 491 gives 1.
    // Even a width of zero gives one column.
    const int perRow =
        std::max(1, (width + gridSpacing) / (CompareCard::minimumCardWidth + gridSpacing));
    // perRow_ begins at 0 and perRow is at least 1, so the constructor's call always fills the
    // grid; later calls act only when the count changes.
    if (perRow == perRow_) return;
    perRow_ = perRow;
    for (CompareCard* c : cards_)
        grid_->removeWidget(c);
    // A grid layout keeps its column count after widgets leave, so old columns must lose their
    // stretch or they would still claim width when fewer are used.
    for (int column = 0; column < grid_->columnCount(); ++column)
        grid_->setColumnStretch(column, 0);
    // Fills row by row: with two per row, index 3 lands in row 1, column 1.
    for (std::size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], static_cast<int>(i) / perRow, static_cast<int>(i) % perRow);
    for (int column = 0; column < perRow; ++column)
        grid_->setColumnStretch(column, 1);
}

void CompareView::followView() {
    // A hidden view starts nothing; showEvent() schedules another look.
    if (stopped_ || !isVisible()) return;
    const QRect visible = scroller_->viewport()->rect();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        CompareCard* c = cards_[i];
        // The card's rectangle in viewport coordinates; its top is negative once scrolled past the
        // upper edge. A partly visible card counts as shown.
        const QRect place(c->mapTo(scroller_->viewport(), QPoint(0, 0)), c->size());
        const bool shown = place.intersects(visible);
        if (shown == inView_[i]) continue;
        inView_[i] = shown;
        // Every appearance asks again; a card out of view keeps nothing running.
        if (shown)
            c->cell().start();
        else
            c->cell().cancel();
    }
}

void CompareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the layout has placed the cards.
    QTimer::singleShot(0, this, &CompareView::followView);
}

bool CompareView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroller_->viewport() && event->type() == QEvent::Resize) {
        arrange();
        QTimer::singleShot(0, this, &CompareView::followView);
    }
    // The resize is only observed here and still reaches the viewport.
    return QWidget::eventFilter(watched, event);
}

void CompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cut again from the full source, not from the label's shortened text, so a wider window can
    // bring back words that a narrower one dropped.
    source_->setText(firstLines(QString::fromStdString(sourceText_), source_->font(),
                                source_->contentsRect().width(), sourceLines));
    QTimer::singleShot(0, this, &CompareView::followView);
}

} // namespace quillora::app
