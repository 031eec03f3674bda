#pragma once

#include "app/UI/Compare/CompareCell.hpp"
#include "app/UI/Compare/CompareColumn.hpp"

#include <QFrame>

#include <memory>
#include <string>

class QLabel;
class QToolButton;

namespace quillora::app {

// One card of the compare window: the column's heading (marked as on this machine or at a
// service) above its cell's state: "翻译中…" while loading (the text so far, with a cursor,
// while an engine streams), the result with a copy button and an optional footnote, or the
// failure. The card owns its cell; who starts it is the window's business. Interface thread
// only.
class CompareCard final : public QFrame {
    Q_OBJECT
public:
    static constexpr int minimumCardWidth = 240;
    static constexpr int minimumCardHeight = 120;

    CompareCard(const CompareColumn& column, std::unique_ptr<CompareCell> cell,
                QWidget* parent = nullptr);
    ~CompareCard() override;

    const std::string& columnID() const { return columnID_; }
    CompareCell& cell() const { return *cell_; }

    // Pieces, for tests.
    QLabel* titleLabel() const { return title_; }
    // The heading's symbol: a chip for this machine, a cloud for a service.
    QLabel* symbolLabel() const { return symbol_; }
    QWidget* loadingRow() const { return loading_; }
    QLabel* resultLabel() const { return result_; }
    QLabel* footnoteLabel() const { return footnote_; }
    QLabel* failureLabel() const { return failure_; }
    QToolButton* copyButton() const { return copy_; }

signals:
    // The result as it stands (only a finished result can be copied; never the footnote).
    void copyRequested(const std::string& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshSymbol();

    const std::string columnID_;
    const bool isLocal_;
    std::unique_ptr<CompareCell> cell_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* resultRow_ = nullptr;
    QLabel* result_ = nullptr;
    QToolButton* copy_ = nullptr;
    QLabel* footnote_ = nullptr;
    QWidget* failureRow_ = nullptr;
    QLabel* failure_ = nullptr;
};

} // namespace quillora::app
