/*
 * Shows the model's rows as widgets placed by hand on the viewport, creating them only near the
 * visible part. rows_, heights_ and tops_ run parallel to the model's rows: heights are measured
 * or estimated, recomputeTops() turns them into positions and the scroll range, and layoutRows()
 * builds, measures and places. Scrolling, resizing and model signals all end in layoutRows(). A
 * new document or a new look drops the widgets, while a change to one row updates that row in
 * place.
 */
#include "app/UI/Reader/ReaderDocumentView.hpp"

#include "app/UI/Reader/ReaderViewModel.hpp"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace quillora::app {

namespace {
// Rows this far below and above the visible part are built before they appear.
constexpr int overscan = 300;
} // namespace

ReaderDocumentView::ReaderDocumentView(ReaderViewModel& viewModel, QWidget* parent)
    : QAbstractScrollArea(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("readerDocument"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The reader's scroll bar stays in view, also over a short document: it tells how far
    // into a long one the reader is.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(24);
    connect(&viewModel_, &ReaderViewModel::rowsChanged, this, &ReaderDocumentView::reset);
    connect(&viewModel_, &ReaderViewModel::rowChanged, this, &ReaderDocumentView::rowChanged);
    connect(&viewModel_, &ReaderViewModel::layoutChanged, this, &ReaderDocumentView::restyle);
    connect(&viewModel_, &ReaderViewModel::fontSizeChanged, this, &ReaderDocumentView::restyle);
    connect(&viewModel_, &ReaderViewModel::engineOptionsChanged, this,
            &ReaderDocumentView::restyle);
    connect(&viewModel_, &ReaderViewModel::isRunningChanged, this, [this] {
        // Only the built rows' menus change; nothing moves.
        const auto shared = look();
        // Indexes the model with positions from rows_, which relies on both having the same
        // length, as reset() sets up.
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i]) rows_[i]->setRow(viewModel_.rows()[i], shared);
    });
    reset();
}

int ReaderDocumentView::builtRowCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                          [](const ReaderSegmentRow* r) { return r != nullptr; }));
}

ReaderSegmentRow* ReaderDocumentView::builtRow(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(index)];
}

// The scroll bar clamps the value, so a row near the end may stop lower than the top edge. The
// explicit layout covers the case where the value does not change and no scroll event follows.
void ReaderDocumentView::scrollToRow(int index) {
    if (index < 0 || index >= static_cast<int>(tops_.size())) return;
    verticalScrollBar()->setValue(tops_[static_cast<std::size_t>(index)] - padding);
    layoutRows();
}

ReaderSegmentRow::Look ReaderDocumentView::look() const {
    return {viewModel_.layout(), viewModel_.fontSize(), viewModel_.engineOptions(),
            !viewModel_.isRunning()};
}

// A viewport 1000 wide gives min(960, 860) = 860 with a left edge of 70; one 500 wide gives 460
// with a left edge of 20. The result is at least 1, even in a viewport narrower than its padding.
int ReaderDocumentView::columnWidth() const {
    return std::max(1, std::min(viewport()->width() - 2 * padding, maximumColumnWidth));
}

int ReaderDocumentView::columnLeft() const {
    return std::max(padding, (viewport()->width() - columnWidth()) / 2);
}

void ReaderDocumentView::reset() {
    for (ReaderSegmentRow* row : rows_)
        delete row;
    const std::size_t count = viewModel_.rows().size();
    // Rows and heights must fit the new document before the scroll bar moves, because setValue()
    // can run layoutRows() at once through scrollContentsBy().
    rows_.assign(count, nullptr);
    heights_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        heights_[i] = estimatedHeight(static_cast<int>(i));
    measuredWidth_ = columnWidth();
    verticalScrollBar()->setValue(0);
    layoutRows();
}

void ReaderDocumentView::restyle() {
    // Keep the first visible row in view across the change.
    const int value = verticalScrollBar()->value();
    // Finds the last row whose top is at or above the scroll value. With tops 20, 100 and 200 and
    // a value of 150 the search stops at 200, so the anchor is row 1; a value before the first top
    // gives row 0.
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), value);
    const int anchor = first == tops_.begin() ? 0 : static_cast<int>(first - tops_.begin()) - 1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        delete rows_[i];
        rows_[i] = nullptr;
        heights_[i] = estimatedHeight(static_cast<int>(i));
    }
    measuredWidth_ = columnWidth();
    recomputeTops();
    if (!tops_.empty()) verticalScrollBar()->setValue(tops_[static_cast<std::size_t>(anchor)]);
    layoutRows();
}

void ReaderDocumentView::rowChanged(int index) {
    ReaderSegmentRow* row = builtRow(index);
    // A row that is not built needs nothing: build() reads the model's current content later, and
    // its estimated height stands until then.
    if (!row) return;
    const auto i = static_cast<std::size_t>(index);
    row->setRow(viewModel_.rows()[i], look());
    const int height = row->heightForWidth(columnWidth());
    if (height == heights_[i]) return;
    // A row above the visible part that grows must not push what the user reads.
    const bool above = tops_[i] + heights_[i] <= verticalScrollBar()->value();
    const int delta = height - heights_[i];
    heights_[i] = height;
    recomputeTops();
    // Scrolling by the same amount keeps the visible text still: if a row ending at 300 grows by
    // 40 while the value is 400, the value becomes 440. The tops come first because they also
    // extend the range, which would otherwise clamp the new value.
    if (above) verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
    layoutRows();
}

// Only a placeholder until the row is built and measured, so it works from the source text alone.
// The stacked layout counts that text twice, plus 6 for the gap, to leave room for the
// translation; code is counted once, plus 20.
int ReaderDocumentView::estimatedHeight(int index) const {
    const auto& row = viewModel_.rows()[static_cast<std::size_t>(index)];
    QFont f = font();
    f.setPointSizeF(viewModel_.fontSize());
    const QFontMetrics metrics(f);
    const int width =
        std::max(1, viewModel_.layout() == ReaderLayout::sideBySide ? (columnWidth() - 16) / 2
                                                                    : columnWidth());
    // A character of Chinese text is about as wide as the line is high; Latin text about half.
    const int characters = static_cast<int>(QString::fromStdString(row.segment.text).size());
    // With a width of 860 and an average character of 8, each character counts as 12, so 71 fit on
    // a line; 200 characters then round up to (200 + 70) / 71 = 3 lines.
    const int perLine = std::max(1, width / std::max(1, metrics.averageCharWidth() * 3 / 2));
    const int lines = std::max(1, (characters + perLine - 1) / perLine);
    const int block = lines * (metrics.lineSpacing() + ReaderSegmentRow::extraLineSpacing);
    if (row.segment.kind.isCode() || viewModel_.layout() != ReaderLayout::stacked)
        return block + (row.segment.kind.isCode() ? 20 : 0);
    return 2 * block + 6;
}

// Heights 50 and 80 give tops 20 and 88 and a content height of 188: the spacing after the last
// row is taken off and the bottom padding added. Must run after each change to heights_. Setting
// the range can clamp the scroll value and so start a layout.
void ReaderDocumentView::recomputeTops() {
    tops_.resize(heights_.size());
    int y = padding;
    for (std::size_t i = 0; i < heights_.size(); ++i) {
        tops_[i] = y;
        y += heights_[i] + spacing;
    }
    contentHeight_ = heights_.empty() ? 0 : y - spacing + padding;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
}

ReaderSegmentRow* ReaderDocumentView::build(int index) {
    auto* row = new ReaderSegmentRow(viewport());
    row->setRow(viewModel_.rows()[static_cast<std::size_t>(index)], look());
    connect(row, &ReaderSegmentRow::copyRequested, this, &ReaderDocumentView::copyRequested);
    // The handlers capture the model and pass on the segment's id, not the row's index.
    connect(row, &ReaderSegmentRow::retryRequested, &viewModel_,
            [model = &viewModel_](std::int64_t id) { model->startTranslation({{id}}, true, {}); });
    connect(row, &ReaderSegmentRow::retranslateWithRequested, &viewModel_,
            [model = &viewModel_](std::int64_t id, const QString& engine) {
                model->retranslate(id, engine.toStdString());
            });
    return row;
}

void ReaderDocumentView::layoutRows() {
    // Changing the scroll range below can come back here through scrollContentsBy(). The nested
    // call can be dropped because the outer pass reads the scroll value afresh.
    if (layingOut_) return;
    layingOut_ = true;
    const int width = columnWidth();
    if (width != measuredWidth_) {
        // Measured heights hold for one width only.
        measuredWidth_ = width;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            heights_[i] =
                rows_[i] ? rows_[i]->heightForWidth(width) : estimatedHeight(static_cast<int>(i));
        }
    }
    recomputeTops();
    // Build what comes into view; a measured row may change what is in view, so repeat
    // until nothing new was built.
    for (int round = 0; round < 8; ++round) {
        const int top = verticalScrollBar()->value() - overscan;
        const int bottom = verticalScrollBar()->value() + viewport()->height() + overscan;
        auto first = std::upper_bound(tops_.begin(), tops_.end(), top);
        // Steps back one row, since a row that starts above the range can still reach into it.
        std::size_t i =
            first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin()) - 1;
        bool changed = false;
        for (; i < tops_.size() && tops_[i] < bottom; ++i) {
            if (rows_[i]) continue;
            rows_[i] = build(static_cast<int>(i));
            heights_[i] = rows_[i]->heightForWidth(width);
            changed = true;
        }
        if (!changed) break;
        recomputeTops();
    }
    const int scroll = verticalScrollBar()->value();
    const int left = columnLeft();
    const int visibleTop = scroll - overscan;
    const int visibleBottom = scroll + viewport()->height() + overscan;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        ReaderSegmentRow* row = rows_[i];
        if (!row) continue;
        // Built rows outside the range are hidden, not deleted, so they keep their state and
        // measured height.
        const bool inView = tops_[i] + heights_[i] >= visibleTop && tops_[i] <= visibleBottom;
        if (inView) {
            row->setGeometry(left, tops_[i] - scroll, width, heights_[i]);
            row->show();
        } else if (row->isVisible()) {
            row->hide();
        }
    }
    layingOut_ = false;
}

void ReaderDocumentView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

// The deltas are not needed: each row's position is worked out again from the scroll value, and
// rows that come into range are built in the same pass.
void ReaderDocumentView::scrollContentsBy(int, int) {
    layoutRows();
}

} // namespace quillora::app
