/*
 * Draws one catalogue model as a card whose widgets, apart from the badges, are created once for
 * all states. The constructor fills in what stays the same for a model and ends in show(), which
 * later calls repeat to switch the badges, footer and status line to a new state. Presses change
 * nothing here: they leave as signals carrying the model's id, and the card looks different only
 * once its owner passes a new Card to show().
 */
#include "app/UI/ModelMarket/ModelCardView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

// Title, category, licence, sizes and id are taken from the card here and not touched again, so
// later calls to show() must pass the same model's card.
ModelCardView::ModelCardView(const ModelMarketModel::Card& card, QWidget* parent)
    : QWidget(parent), id_(card.model.id) {
    setObjectName(QStringLiteral("modelCard"));
    // Needed for a QWidget subclass to paint the background its style sheet asks for.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(auxstyle::cardStyle(QStringLiteral("modelCard")));
    setMinimumWidth(240);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    auto* title =
        new QLabel(QString::fromStdString(card.model.name + " · " + card.model.quantization), this);
    title->setObjectName(QStringLiteral("modelTitle"));
    QFont medium = fontFor(this, TextStyle::body);
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    // Badges get a row of their own so show() can replace them while the title and the stretch
    // before them stay in place.
    badgeRow_ = new QHBoxLayout;
    badgeRow_->setSpacing(4);
    titleRow->addLayout(badgeRow_);
    column->addLayout(titleRow);

    auto* tags = new QHBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(makeLabel(this, QString::fromUtf8(label(card.model.category).data()),
                              TextStyle::caption2, Level::secondary));
    tags->addWidget(makeLabel(this, QString::fromStdString(card.model.license), TextStyle::caption2,
                              Level::secondary));
    tags->addStretch(1);
    column->addLayout(tags);
    column->addWidget(makeLabel(this,
                                QString::fromStdString(card.model.sizeText() + " · 最低 " +
                                                       std::to_string(card.model.minRAMGB) + "GB"),
                                TextStyle::caption, Level::secondary));
    column->addWidget(auxstyle::divider(this));

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    stateIcon_ = new QLabel(this);
    footer->addWidget(stateIcon_);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("modelState"));
    state_->setFont(fontFor(this, TextStyle::caption));
    footer->addWidget(state_);
    // A small busy spinner; the status line below carries the percentage.
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->setMaximumSize(80, 8);
    progress_->setRange(0, 0);
    footer->addWidget(progress_);
    footer->addStretch(1);
    use_ = new QPushButton(QStringLiteral("使用"), this);
    remove_ = new QPushButton(QStringLiteral("删除"), this);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    download_ = new QPushButton(icons::icon(icons::Symbol::download),
                                QString::fromStdString("下载 " + card.model.sizeText()), this);
    // The four buttons share the footer and show() decides which are visible. Auto-default is off
    // so that Enter in a dialog does not start or delete anything.
    for (QPushButton* button : {use_, remove_, cancel_, download_}) {
        button->setAutoDefault(false);
        footer->addWidget(button);
    }
    column->addLayout(footer);
    connect(download_, &QPushButton::clicked, this, [this] { emit downloadRequested(id_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { emit cancelRequested(id_); });
    connect(use_, &QPushButton::clicked, this, [this] { emit useRequested(id_); });
    connect(remove_, &QPushButton::clicked, this, [this] { emit removeRequested(id_); });

    status_ = makeLabel(this, {}, TextStyle::caption2, Level::secondary);
    status_->setObjectName(QStringLiteral("modelStatus"));
    column->addWidget(status_);
    // Comes last because it sets up widgets created throughout the constructor.
    show(card);
}

// Makes a capsule label owned by the card but neither listed nor laid out; show() does both.
QLabel* ModelCardView::badge(const QString& text, const QColor& colour) {
    auto* label = new QLabel(text, this);
    label->setFont(badgeFont(this));
    QColor fill = colour;
    // The tint keeps the hue at 15% opacity. HexArgb is needed to carry that into the style sheet:
    // 0.15 of 255 is about 38, so the colour reads #26rrggbb, while the plain name would drop the
    // alpha and give a solid capsule.
    fill.setAlphaF(0.15f);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px;"
                                        " padding: 2px 7px; }")
                             .arg(fill.name(QColor::HexArgb)));
    // The text sits on its tinted capsule over the card: its hue is measured there, again
    // after every theme switch.
    tone::applyHue(label, colour, fill);
    return label;
}

// Texts in display order, read from the labels themselves.
QStringList ModelCardView::badges() const {
    QStringList out;
    for (const QLabel* b : badges_)
        out << b->text();
    return out;
}

// Applies a state to the existing widgets; it does not make the card itself visible. Its name
// hides QWidget::show() for calls made through ModelCardView, so showing the widget needs
// setVisible(true) or a qualified call.
void ModelCardView::show(const ModelMarketModel::Card& card) {
    // Deleting a label also takes it out of its layout. It can happen at once because no signal of
    // a badge is connected to anything here; the list is then cleared so badges() meets no
    // dangling pointers.
    for (QLabel* old : badges_)
        delete old;
    badges_.clear();
    if (card.model.isRecommendedDefault)
        badges_.push_back(badge(QStringLiteral("推荐默认"), auxstyle::blue()));
    badges_.push_back(card.canRunSmoothly ? badge(QStringLiteral("可流畅运行"), auxstyle::green())
                                          : badge(QStringLiteral("内存偏低"), auxstyle::orange()));
    for (QLabel* b : badges_)
        badgeRow_->addWidget(b);

    const bool installed = card.installed;
    // Installed wins over downloading, so the footer shows exactly one of its three states. A card
    // with both flags set gets the installed buttons and no spinner.
    const bool downloading = !installed && card.downloading;
    state_->setVisible(installed);
    stateIcon_->setVisible(installed);
    if (installed) {
        // Worked out against the palette on each call, so the text and icon take a green suited to
        // the theme in force at that moment.
        const QColor green = auxstyle::readableText(auxstyle::green(), palette());
        stateIcon_->setPixmap(
            auxstyle::symbolPixmap(card.active ? icons::Symbol::inUse : icons::Symbol::done, 14,
                                   green, devicePixelRatioF()));
        state_->setText(card.active ? QStringLiteral("使用中") : QStringLiteral("已安装"));
        setForeground(state_, green);
        state_->setToolTip(state_->text());
    }
    // The model in use offers only removal: installed and active gives "使用中" with "删除", installed
    // and inactive adds "使用".
    use_->setVisible(installed && !card.active);
    remove_->setVisible(installed);
    progress_->setVisible(downloading);
    cancel_->setVisible(downloading);
    download_->setVisible(!installed && !downloading);
    // Independent of the footer state, so a failed download shows its message beside the download
    // button.
    status_->setVisible(card.status.has_value());
    status_->setText(QString::fromStdString(card.status.value_or("")));
}

} // namespace quillora::app
