#pragma once

#include "app/UI/Reader/ReaderSegmentRow.hpp"

#include <QAbstractScrollArea>

#include <vector>

namespace quillora::app {

class ReaderViewModel;

// The open document as a scrolling column of segment rows, at most 860 points wide and
// centred. Rows are built only once they scroll into view (rows not yet seen count with an
// estimated height), so a document of thousands of segments opens at once; a built row is
// kept, keeps its identity while its translation streams in, and is told about its own
// changes only. Interface thread only.
class ReaderDocumentView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int padding = 20;
    static constexpr int spacing = 18;
    static constexpr int maximumColumnWidth = 860;

    // Borrows `viewModel`, which must outlive the view.
    explicit ReaderDocumentView(ReaderViewModel& viewModel, QWidget* parent = nullptr);

    // How many rows exist as widgets, and the row of a segment position when it does.
    int builtRowCount() const;
    ReaderSegmentRow* builtRow(int index) const;
    // Scrolls until the row is in view (building it).
    void scrollToRow(int index);

signals:
    void copyRequested(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A new document (or none): every built row goes.
    void reset();
    // The look every row shares changed: built rows are dropped and rebuilt as needed.
    void restyle();
    void rowChanged(int index);
    // Builds the rows in view, measures them, and places every built row.
    void layoutRows();
    void recomputeTops();
    int estimatedHeight(int index) const;
    int columnWidth() const;
    int columnLeft() const;
    ReaderSegmentRow::Look look() const;
    ReaderSegmentRow* build(int index);

    ReaderViewModel& viewModel_;
    std::vector<ReaderSegmentRow*> rows_;
    // Measured heights of built rows; estimates for the others.
    std::vector<int> heights_;
    // The top of each row in content coordinates, and the content height.
    std::vector<int> tops_;
    int contentHeight_ = 0;
    int measuredWidth_ = -1;
    bool layingOut_ = false;
};

} // namespace quillora::app
