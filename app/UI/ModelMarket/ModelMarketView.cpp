/*
 * Builds the market page once and afterwards only updates it: the constructor makes one
 * ModelCardView per entry of market_.cards() and connects the card's requests straight to the
 * market model. The answer comes back through that model's changed signal, which runs refresh() to
 * hand the cards their current state by model ID. Layout is a separate path: resizeEvent() leads
 * to layOutCards(), which moves the existing cards to other grid cells only when the column count
 * changes.
 */
#include "app/UI/ModelMarket/ModelMarketView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/ModelMarket/LanguagePackSectionView.hpp"
#include "app/UI/ModelMarket/ModelCardView.hpp"
#include "app/UI/ModelMarket/ModelMarketModel.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

namespace {

// Used here only to count columns; the cards then share the real width through the column stretch.
constexpr int minimumCardWidth = 240;
constexpr int spacing = 12;

QWidget* labelled(QWidget* parent, icons::Symbol symbol, const QString& text, TextStyle style,
                  const QColor& colour) {
    return auxstyle::symbolLine(parent, symbol, text, fontFor(parent, style), colour, 14);
}

} // namespace

ModelMarketView::ModelMarketView(ModelMarketModel& market, LanguagePackModel& packs,
                                 QWidget* parent)
    : QWidget(parent), market_(market) {
    setObjectName(QStringLiteral("modelMarketView"));
    // Qt enlarges a widget that is below its new minimum, so the layOutCards() call further down
    // already sees a width of at least 560.
    setMinimumSize(560, 420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // The column count follows the width instead of scrolling sideways. The vertical bar stays on
    // so that the width layOutCards() subtracts for it is right whether or not the content
    // overflows.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll_);

    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);

    const QColor secondary = colourFor(this, Level::secondary);
    auto* hardware = new QHBoxLayout;
    hardware->setSpacing(16);
    const HardwareProfile& profile = market_.profile();
    hardware->addWidget(labelled(content, icons::Symbol::onDevice,
                                 QString::fromStdString(profile.chipName), TextStyle::caption,
                                 secondary));
    hardware->addWidget(labelled(content, icons::Symbol::memory,
                                 QStringLiteral("%1 GB").arg(profile.totalRAMGB),
                                 TextStyle::caption, secondary));
    hardware->addStretch(1);
    column->addLayout(hardware);

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(spacing);
    grid_->setVerticalSpacing(spacing);
    for (const ModelMarketModel::Card& card : market_.cards()) {
        auto* view = new ModelCardView(card, content);
        connect(view, &ModelCardView::downloadRequested, &market_, &ModelMarketModel::download);
        connect(view, &ModelCardView::cancelRequested, &market_, &ModelMarketModel::cancel);
        connect(view, &ModelCardView::useRequested, &market_, &ModelMarketModel::use);
        connect(view, &ModelCardView::removeRequested, &market_, &ModelMarketModel::remove);
        cards_.push_back(view);
    }
    column->addLayout(grid_);
    layOutCards();

    packs_ = new LanguagePackSectionView(packs, content);
    connect(packs_, &LanguagePackSectionView::copyRequested, this, &ModelMarketView::copyRequested);
    column->addWidget(packs_);

    const QColor green = auxstyle::readableText(auxstyle::green(), palette());
    column->addWidget(
        labelled(content, icons::Symbol::inUse,
                 QStringLiteral("模型许可以 Apache-2.0 为主（个别专有许可已逐条标注）；"
                                "权重按需从 Hugging Face / 国内镜像下载，支持断点续传与校验。"),
                 TextStyle::caption, green));
    column->addStretch(1);
    // The scroll area takes ownership of content, and with it the cards and the language-pack
    // section.
    scroll_->setWidget(content);

    connect(&market_, &ModelMarketModel::changed, this, &ModelMarketView::refresh);
    refresh();
}

ModelCardView* ModelMarketView::card(const std::string& id) const {
    for (ModelCardView* view : cards_)
        if (view->modelID() == id) return view;
    return nullptr;
}

void ModelMarketView::refresh() {
    for (ModelCardView* view : cards_)
        if (const ModelMarketModel::Card* card = market_.card(view->modelID())) view->show(*card);
}

void ModelMarketView::layOutCards() {
    // The column's width inside its margins, beside the always-shown scroll bar.
    const int available =
        std::max(minimumCardWidth, width() - scroll_->verticalScrollBar()->sizeHint().width() - 32);
    // n columns need n * 240 + (n - 1) * 12 pixels, hence one spacing is added before dividing by
    // 252. With 514 available, 526 / 252 gives 2 columns; a third needs 744.
    const int columns = std::max(1, (available + spacing) / (minimumCardWidth + spacing));
    // columns_ starts at 0 and columns is at least 1, so the first call places the cards in any
    // case.
    if (columns == columns_) return;
    columns_ = columns;
    for (ModelCardView* view : cards_)
        grid_->removeWidget(view);
    // QGridLayout keeps its column count after widgets leave it. Going from 3 columns to 2, the
    // old third column would otherwise keep its stretch and take a share of the width.
    for (int c = 0; c < grid_->columnCount(); ++c)
        grid_->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    for (int c = 0; c < columns; ++c)
        grid_->setColumnStretch(c, 1);
}

void ModelMarketView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutCards();
}

} // namespace quillora::app
