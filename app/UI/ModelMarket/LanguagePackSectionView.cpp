/*
 * Lays out a card whose frame is fixed and whose direction rows are thrown away and rebuilt from
 * the model. Each change runs one way: a button press or a show event calls the model, the model
 * emits changed(), and refresh() redraws rows, status line, command row and visibility from what
 * the model then says. The view caches nothing about the packages, so a missed changed() would
 * leave stale rows on screen. Copying the command is left to whoever listens to copyRequested().
 */
#include "app/UI/ModelMarket/LanguagePackSectionView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/ModelMarket/LanguagePackModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

LanguagePackSectionView::LanguagePackSectionView(LanguagePackModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("languagePackSection"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the card's background would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(auxstyle::cardStyle(QStringLiteral("languagePackSection")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(auxstyle::symbolPixmap(icons::Symbol::ready, 16, {}, devicePixelRatioF()));
    header->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("系统离线语言包"), this);
    QFont medium = fontFor(this, TextStyle::body);
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(
        makeLabel(this,
                  QStringLiteral("本地极速翻译的系统语言包（Apertium 语言对，一次安装，"
                                 "全系统共享）。以下语向用过但离线包未装："),
                  TextStyle::caption, Level::secondary));
    // Holds nothing but direction rows, because refresh() empties it completely; the header above
    // and the status and command below sit in the outer column and survive.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    column->addLayout(rows_);

    status_ = makeLabel(this, {}, TextStyle::caption2, Level::secondary);
    status_->setObjectName(QStringLiteral("languagePackStatus"));
    column->addWidget(status_);
    commandRow_ = new QWidget(this);
    auto* commandLine = new QHBoxLayout(commandRow_);
    commandLine->setContentsMargins(0, 0, 0, 0);
    command_ = new QLineEdit(commandRow_);
    command_->setObjectName(QStringLiteral("aptCommand"));
    command_->setReadOnly(true);
    command_->setFont(QFont(QStringLiteral("monospace")));
    commandLine->addWidget(command_, 1);
    copy_ = new QPushButton(icons::icon(icons::Symbol::copy), QStringLiteral("复制"), commandRow_);
    copy_->setObjectName(QStringLiteral("copyAptCommand"));
    // Inside a dialog a push button is auto-default and could be triggered by Enter; this keeps
    // copying to an explicit press.
    copy_->setAutoDefault(false);
    connect(copy_, &QPushButton::clicked, this, [this] { emit copyRequested(command_->text()); });
    commandLine->addWidget(copy_);
    column->addWidget(commandRow_);

    // The signal only reports later changes, so the rows that exist already are filled in by the
    // direct call that follows.
    connect(&model_, &LanguagePackModel::changed, this, &LanguagePackSectionView::refresh);
    refresh();
}

// Runs whenever the section becomes visible, including when refresh() itself unhides it. Packages
// installed elsewhere since the last look drop out through the model's changed() signal.
void LanguagePackSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.revalidate();
}

// Rebuilds every row instead of patching the old ones. It can run inside a click on one of those
// rows: the button calls download(), which emits changed() before it returns. That is why old rows
// are deleted later, not on the spot, as the pressed button is still delivering its signal.
void LanguagePackSectionView::refresh() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide(); // gone from sight now, deleted once its own events are done
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, so the two are released separately.
        delete item;
    }
    for (const LanguagePackModel::Row& row : model_.rows()) {
        auto* line = new QWidget(this);
        // downloadButton() finds a row by this name, so it must stay the pair's identity, such as
        // "en→es".
        line->setObjectName(QString::fromStdString(row.pair.id()));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name =
            makeLabel(line, QString::fromStdString(row.title), TextStyle::callout, Level::primary);
        name->setObjectName(QStringLiteral("pairTitle"));
        layout->addWidget(name, 1);
        // Downloading is tested first because such a row usually has a package too; it must show
        // the bar and offer no second press.
        if (row.downloading) {
            auto* busy = new QProgressBar(line);
            // An equal minimum and maximum of 0 makes Qt draw a busy indicator, as the model
            // reports no percentage.
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setMaximumSize(80, 8);
            layout->addWidget(busy);
        } else if (row.package) {
            auto* download =
                new QPushButton(icons::icon(icons::Symbol::download), QStringLiteral("下载"), line);
            download->setObjectName(QStringLiteral("downloadPack"));
            download->setAutoDefault(false);
            download->setToolTip(QString::fromStdString("安装 " + *row.package));
            // Copied for the handler, since the row belongs to a temporary list that is gone after
            // the loop.
            const std::string id = row.pair.id();
            connect(download, &QPushButton::clicked, this, [this, id] { model_.download(id); });
            layout->addWidget(download);
        } else {
            QLabel* none = makeLabel(line, QStringLiteral("Debian 未提供该语向的离线数据"),
                                     TextStyle::caption2, Level::secondary);
            none->setWordWrap(false);
            layout->addWidget(none);
        }
        rows_->addWidget(line);
    }
    status_->setVisible(model_.status().has_value());
    status_->setText(QString::fromStdString(model_.status().value_or("")));
    commandRow_->setVisible(model_.manualCommand().has_value());
    command_->setText(QString::fromStdString(model_.manualCommand().value_or("")));
    // Kept last because showing the section can call showEvent() at once, and its revalidate() may
    // lead back into refresh(). By then this pass has finished its rows.
    setVisible(!model_.isEmpty());
}

// Looks only at rows still in the layout, so replaced rows awaiting deletion are not found. Gives
// null for an unlisted pair and also for a listed one that is downloading or has no package.
QPushButton* LanguagePackSectionView::downloadButton(const std::string& pairID) const {
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* line = rows_->itemAt(i)->widget();
        if (line && line->objectName() == QString::fromStdString(pairID))
            return line->findChild<QPushButton*>(QStringLiteral("downloadPack"));
    }
    return nullptr;
}

QStringList LanguagePackSectionView::rowTitles() const {
    QStringList out;
    for (int i = 0; i < rows_->count(); ++i)
        if (QWidget* line = rows_->itemAt(i)->widget())
            if (auto* name = line->findChild<QLabel*>(QStringLiteral("pairTitle")))
                out << name->text();
    return out;
}

} // namespace quillora::app
