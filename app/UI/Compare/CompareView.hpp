#pragma once

#include "app/UI/Compare/CompareColumn.hpp"

#include <QWidget>

#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace quillora::app {

class CompareCard;

// The content of the compare window: the source text ("原文 · <language>", at most four lines
// of it) above a scrolling grid of one card per column, as many side by side as fit at 240
// points each. Every card gets the same request. A card's work is bound to its appearance: it
// asks its engine each time it comes into view, and a card scrolled out of view has its
// request cancelled. stop() ends every run still going and keeps every card from starting
// again. Interface thread only.
class CompareView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumViewWidth = 560;
    static constexpr int minimumViewHeight = 420;
    static constexpr int gridSpacing = 12;
    static constexpr int sourceLines = 4;

    CompareView(std::string sourceText, std::string sourceLanguage, std::string targetLanguage,
                const std::vector<CompareColumn>& columns, QWidget* parent = nullptr);
    ~CompareView() override;

    const std::vector<CompareCard*>& cards() const { return cards_; }
    CompareCard* card(const std::string& columnID) const;
    // Cards side by side at the current width.
    int columnsPerRow() const { return perRow_; }
    void stop();
    bool isStopped() const { return stopped_; }

    // Pieces, for tests.
    QLabel* sourceHeading() const { return heading_; }
    QLabel* sourceTextLabel() const { return source_; }
    QScrollArea* scroller() const { return scroller_; }

signals:
    void copyRequested(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();
    // Starts the cards that came into view and cancels those that left it.
    void followView();

    std::string sourceText_;
    QLabel* heading_ = nullptr;
    QLabel* source_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* gridHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<CompareCard*> cards_;
    // Whether each card was in view at the last look, in the order of cards_.
    std::vector<bool> inView_;
    int perRow_ = 0;
    bool stopped_ = false;
};

} // namespace quillora::app
