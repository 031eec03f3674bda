/*
 * Stacks a symbol, a headline and a hint between two equal stretches, which keep the group
 * vertically centred. The constructor sets up the labels and then uses setContent(), the same path
 * later changes take, so the symbol starts out with empty texts.
 */
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/AuxiliaryStyle.hpp"

#include "app/UI/Main/MainViewStyle.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

EmptyStateView::EmptyStateView(icons::Symbol symbol, const QColor& tint, int symbolSize,
                               QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), headline_(new QLabel(this)),
      hint_(makeLabel(this, {}, TextStyle::caption, Level::secondary)), tint_(tint),
      symbolSize_(symbolSize) {
    auto* column = new QVBoxLayout(this);
    column_ = column;
    column->setSpacing(8);
    column->addStretch(1);
    symbol_->setAlignment(Qt::AlignCenter);
    headline_->setAlignment(Qt::AlignCenter);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setFont(fontFor(this, TextStyle::body, true));
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_);
    column->addWidget(headline_);
    column->addWidget(hint_);
    column->addStretch(1);
    setContent(symbol, {}, {});
}

void EmptyStateView::setContent(icons::Symbol symbol, const QString& headline,
                                const QString& hint) {
    // Rendered anew on each call with the stored size and tint, at the widget's current pixel
    // ratio.
    symbol_->setPixmap(auxstyle::symbolPixmap(symbol, symbolSize_, tint_, devicePixelRatioF()));
    headline_->setText(headline);
    hint_->setText(hint);
    // A hidden label takes no room in the layout, so an empty hint leaves no gap.
    hint_->setVisible(!hint.isEmpty());
}

void EmptyStateView::addControl(QWidget* control) {
    control->setParent(this);
    // Inserted just before the bottom stretch: the first control gets index 4 of 5 items, and the
    // next one index 5 of 6, below the first.
    column_->insertWidget(column_->count() - 1, control, 0, Qt::AlignHCenter);
}

QString EmptyStateView::headline() const {
    return headline_->text();
}

QString EmptyStateView::hint() const {
    return hint_->text();
}

} // namespace quillora::app
