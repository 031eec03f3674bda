#pragma once

#include "app/UI/Reader/ReaderViewModel.hpp"
#include "core/Reader/ReaderLayout.hpp"

#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QToolButton;

namespace quillora::app {

// One row of the reader: a segment's source and its translation in the state its run has
// reached, in the stacked, side-by-side or translation-only layout; code shows as a
// monospaced block and is never translated. While the pointer is over the row a small bar
// offers copying the translation or the source, translating the segment again and, through a
// menu, translating it again with another engine. It holds no document state: everything
// comes from the last setRow(), and every action is a signal.
class ReaderSegmentRow final : public QWidget {
    Q_OBJECT
public:
    struct Look {
        ReaderLayout layout = ReaderLayout::stacked;
        double fontSize = 15;
        std::vector<ReaderViewModel::EngineOption> engineOptions;
        // False while a whole-document run is going: the per-row engine menu is disabled.
        bool allowsEngineOverride = true;
        bool operator==(const Look&) const = default;
    };

    explicit ReaderSegmentRow(QWidget* parent = nullptr);

    // Redraws the row only when something it shows changed.
    void setRow(const ReaderViewModel::Row& row, const Look& look);
    const ReaderViewModel::Row& row() const { return row_; }

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    // For tests and captures: the bar is shown while the pointer is over the row.
    QFrame* hoverBar() const { return hoverBar_; }
    void setHovered(bool hovered);

    // Extra space between the lines of a source or translation text, in points.
    static constexpr int extraLineSpacing = 3;

    // The text sizes the row uses, in points.
    static double headingSize(double fontSize, int level);
    static double codeSize(double fontSize);
    static double failureSize(double fontSize);

signals:
    void copyRequested(const QString& text);
    void retryRequested(std::int64_t id);
    void retranslateWithRequested(std::int64_t id, const QString& engineID);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void buildHoverBar();
    void updateHoverBar(bool optionsChanged);
    void placeHoverBar();
    QWidget* sourceText(QWidget* parent, bool primary) const;
    QWidget* translationBlock(QWidget* parent);
    QWidget* translationOnlyBlock(QWidget* parent);
    QWidget* codeBlock(QWidget* parent) const;
    QFont styled() const;

    ReaderViewModel::Row row_;
    Look look_;
    bool built_ = false;
    QWidget* content_ = nullptr;
    QFrame* hoverBar_ = nullptr;
    QToolButton* copyTranslation_ = nullptr;
    QToolButton* retranslate_ = nullptr;
    QToolButton* engines_ = nullptr;
};

} // namespace quillora::app
