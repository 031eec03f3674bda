/*
 * Builds the history window's widgets, paints each record as a row and turns clicks, typing and
 * menu choices into signals. Records come in through showRecords(), which fills the list model;
 * the row delegate reads them back from that model to measure and paint. One star rectangle serves
 * painting, the hit test in eventFilter() and the view's starRect(), so the drawn star is the
 * clickable one. The view alters no record itself: a row request goes out with the record's id,
 * and the rows change at the next showRecords().
 */
#include "app/UI/History/HistoryView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/ElidedText.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/InterfaceLocale.hpp"
#include "app/UI/Components/RowList.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

namespace {

constexpr int paddingX = 12;
constexpr int paddingY = 6;
constexpr int starSize = 22;

// One record: the source on one line with the star at its end, up to two lines of the
// translation, then the engine (a chip for on-device, a cloud otherwise) and the time.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    explicit HistoryRowDelegate(QWidget* owner) : QStyledItemDelegate(owner), owner_(owner) {}

    // QRect::right() is left + width - 1, hence the + 1. A row at x 0 that is 400 wide has right()
    // 399, so the star starts at 399 - 12 - 22 + 1 = 366, covers 366 to 387 and leaves 12 pixels
    // free at the end.
    static QRect starRect(const QRect& row) {
        return {row.right() - paddingX - starSize + 1, row.top() + paddingY - 2, starSize,
                starSize};
    }

    // Adds up the same vertical steps that paint() takes, so a change to a gap or font must be
    // made in both. With line heights of 17 (source), 16 (translation) and 13 (engine and time)
    // and two translated lines, the content is 18 + 4 + 32 + 4 + 13 = 71, and the padding brings
    // the row to 87.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The cast is unchecked: the delegate works only on a view whose model is the
        // HistoryListModel itself, not a proxy around it.
        const auto* model = static_cast<const HistoryListModel*>(index.model());
        const HistoryRecord& r = model->row(index.row());
        // The floor of 80 keeps the wrapping width positive when the view offers a very narrow or
        // empty rectangle.
        const int width = std::max(80, option.rect.width() - 2 * paddingX);
        const int lines = std::max<int>(
            1, elidedLines(QString::fromStdString(r.targetText), targetFont(), width, 2).size());
        const int height = std::max(QFontMetrics(sourceFont()).height(), starSize - 4) + 4 +
                           lines * QFontMetrics(targetFont()).height() + 4 +
                           QFontMetrics(metaFont()).height();
        return {option.rect.width(), height + 2 * paddingY + 4};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* model = static_cast<const HistoryListModel*>(index.model());
        const HistoryRecord& r = model->row(index.row());
        painter->save();
        const RowInk ink = beginRow(*painter, option);
        const QColor& text = ink.primary;
        const QColor& secondary = ink.secondary;
        const QColor& tertiary = ink.tertiary;

        const QRect star = starRect(option.rect);
        auxstyle::paintSymbol(*painter, star.adjusted(3, 3, -3, -3),
                              r.isFavorite ? icons::Symbol::favorite : icons::Symbol::notFavorite,
                              r.isFavorite ? auxstyle::yellow() : secondary);

        const int left = option.rect.left() + paddingX;
        // The source line stops 8 pixels short of the star: in a 400 wide row starting at 0 it
        // gets 366 - 8 - 12 = 346 pixels, while the translation below the star gets the full 376.
        const int width = star.left() - 8 - left;
        int y = option.rect.top() + paddingY + 2;
        const QFontMetrics sourceMetrics(sourceFont());
        painter->setFont(sourceFont());
        painter->setPen(text);
        // drawText() with a point places the baseline there, so the ascent is added to y, which
        // tracks the top of the line. The other texts do the same.
        painter->drawText(
            QPoint(left, y + sourceMetrics.ascent()),
            elidedLine(QString::fromStdString(r.sourceText), sourceFont(), std::max(20, width)));
        // The first line is at least 18 pixels high to make room for the star, as in sizeHint().
        y += std::max(sourceMetrics.height(), starSize - 4) + 4;

        const QFontMetrics targetMetrics(targetFont());
        painter->setFont(targetFont());
        painter->setPen(secondary);
        const int fullWidth = option.rect.width() - 2 * paddingX;
        for (const QString& line :
             elidedLines(QString::fromStdString(r.targetText), targetFont(), fullWidth, 2)) {
            painter->drawText(QPoint(left, y + targetMetrics.ascent()), line);
            y += targetMetrics.height();
        }
        // An empty translation still uses up a line, since sizeHint() counts at least one; the
        // engine and time stay at the bottom of the row.
        if (r.targetText.empty()) y += targetMetrics.height();
        y += 4;

        const QFontMetrics meta(metaFont());
        const int symbol = meta.height();
        auxstyle::paintSymbol(*painter, QRect(left, y, symbol, symbol),
                              r.isLocal ? icons::Symbol::onDevice : icons::Symbol::cloud,
                              r.isLocal ? auxstyle::green() : auxstyle::blue());
        painter->setFont(badgeFont(owner_));
        painter->setPen(auxstyle::readableText(r.isLocal ? auxstyle::green() : auxstyle::blue(),
                                               option.palette));
        const QString engine = QString::fromStdString(r.engineLabel);
        painter->drawText(QPoint(left + symbol + 3, y + meta.ascent()), engine);
        // Measured in the badge font the label was drawn with, because the time starts 8 pixels
        // after the label's end.
        const int engineWidth = QFontMetrics(badgeFont(owner_)).horizontalAdvance(engine);
        painter->setFont(metaFont());
        painter->setPen(tertiary);
        painter->drawText(QPoint(left + symbol + 3 + engineWidth + 8, y + meta.ascent()),
                          HistoryView::timeText(r.createdAt));
        painter->restore();
    }

private:
    QFont sourceFont() const { return fontFor(owner_, TextStyle::body); }
    QFont targetFont() const { return fontFor(owner_, TextStyle::callout); }
    QFont metaFont() const { return fontFor(owner_, TextStyle::caption2); }

    // Not owned. It is also the delegate's parent, so the delegate is destroyed along with it.
    QWidget* owner_;
};

} // namespace

HistoryView::HistoryView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("historyView"));
    setMinimumSize(460, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    column->addWidget(auxstyle::divider(this));
    changeProblem_ = makeLabel(this, {}, TextStyle::callout, Level::primary);
    changeProblem_->setObjectName(QStringLiteral("historyChangeProblem"));
    changeProblem_->setContentsMargins(paddingX, paddingY, paddingX, paddingY);
    tone::apply(changeProblem_, tone::Tone::error);
    changeProblem_->hide();
    column->addWidget(changeProblem_);

    body_ = new QStackedWidget(this);
    list_ = makeRowList(QStringLiteral("historyList"), body_);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    model_ = new HistoryListModel([](const HistoryRecord& r) { return r.sourceText; },
                                  [](const HistoryRecord& r) { return r.targetText; }, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new HistoryRowDelegate(list_));
    // The filter sits on the viewport because a scroll area's mouse events are delivered there, in
    // the same coordinates that indexAt() and visualRect() use.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        QMenu* menu = makeRowMenu(index.row());
        // makeRowMenu() leaves the menu to its caller, and popup() returns while it is still open,
        // so the menu deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    empty_ =
        new EmptyStateView(icons::Symbol::history, colourFor(this, Level::tertiary), 34, body_);
    body_->addWidget(list_);
    body_->addWidget(empty_);
    column->addWidget(body_, 1);
    // Comes last because it uses the tabs, model, empty state and stack created above. The view
    // starts on the first tab with its empty state until the owner passes records.
    showRecords({}, HistoryViewModel::Tab::all);
}

HistoryView::~HistoryView() = default;

QWidget* HistoryView::makeToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    tabs_ = new SegmentedControl({QStringLiteral("全部历史"), QStringLiteral("收藏")}, bar);
    // Index 1 is the favourites segment, the order given to the constructor above; showRecords()
    // maps the tab back the same way. The list stays as it is until the receiver of the signal
    // supplies new records.
    connect(tabs_, &SegmentedControl::chosen, this, [this](int index) {
        emit tabChosen(index == 1 ? HistoryViewModel::Tab::favorites : HistoryViewModel::Tab::all);
    });
    row->addWidget(tabs_);

    auto* field = new QWidget(bar);
    field->setObjectName(QStringLiteral("historySearchField"));
    field->setAttribute(Qt::WA_StyledBackground);
    field->setStyleSheet(auxstyle::cardStyle(QStringLiteral("historySearchField"), 6));
    auto* inField = new QHBoxLayout(field);
    inField->setContentsMargins(8, 5, 8, 5);
    inField->setSpacing(4);
    auto* glass = new QLabel(field);
    glass->setPixmap(auxstyle::symbolPixmap(
        icons::Symbol::search, 14, colourFor(this, Level::secondary), devicePixelRatioF()));
    inField->addWidget(glass);
    search_ = new QLineEdit(field);
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("搜索原文 / 译文"));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // textEdited fires for the user's edits only, so text set from code sends no query.
    connect(search_, &QLineEdit::textEdited, this, &HistoryView::queryEdited);
    inField->addWidget(search_, 1);
    row->addWidget(field, 1);

    more_ = new QToolButton(bar);
    more_->setObjectName(QStringLiteral("historyMore"));
    more_->setAutoRaise(true);
    more_->setIcon(icons::icon(icons::Symbol::more));
    more_->setToolTip(QStringLiteral("更多"));
    // The button has no action of its own, so a press opens the menu directly.
    more_->setPopupMode(QToolButton::InstantPopup);
    moreMenu_ = new QMenu(more_);
    QAction* clear =
        moreMenu_->addAction(icons::icon(icons::Symbol::remove), QStringLiteral("清空非收藏…"),
                             this, &HistoryView::clearNonFavoritesRequested);
    clear->setObjectName(QStringLiteral("clearNonFavorites"));
    more_->setMenu(moreMenu_);
    row->addWidget(more_);
    return bar;
}

// Counts whole milliseconds since the epoch and lets QDateTime convert them to local time. In a
// zone at UTC, 90,000,000 ms (25 hours) gives "01-02 01:00".
QString HistoryView::timeText(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return interfaceLocale().toString(QDateTime::fromMSecsSinceEpoch(ms),
                                      QStringLiteral("MM-dd HH:mm"));
}

// Replaces all the rows and sets the empty state's text even when the list is shown. The page is
// chosen by whether `records` is empty, so `unreadBecause` becomes visible only when it comes with
// no records.
void HistoryView::showRecords(const std::vector<HistoryRecord>& records, HistoryViewModel::Tab tab,
                              const std::optional<QString>& unreadBecause) {
    model_->setRows(records);
    const bool favorites = tab == HistoryViewModel::Tab::favorites;
    tabs_->setCurrent(favorites ? 1 : 0);
    // A history that could not be read is not shown as an empty one.
    if (unreadBecause)
        empty_->setContent(icons::Symbol::warning, QStringLiteral("未能读取历史记录"),
                           *unreadBecause);
    else
        empty_->setContent(favorites ? icons::Symbol::notFavorite : icons::Symbol::history,
                           favorites ? QStringLiteral("还没有收藏")
                                     : QStringLiteral("还没有翻译记录"),
                           QStringLiteral("翻译后会自动出现在这里"));
    body_->setCurrentWidget(records.empty() ? static_cast<QWidget*>(empty_) : list_);
}

void HistoryView::setChangeProblem(const QString& sentence) {
    changeProblem_->setText(sentence);
    changeProblem_->setVisible(!sentence.isEmpty());
}

bool HistoryView::showsEmptyState() const {
    return body_->currentWidget() == empty_;
}

// A row outside the model has an invalid index and so an empty rectangle, which gives a null QRect
// here.
QRect HistoryView::starRect(int row) const {
    const QRect item = list_->visualRect(model_->index(row));
    return item.isValid() ? HistoryRowDelegate::starRect(item) : QRect();
}

// `row` must exist in the model. The actions capture the id and not the row or the reference,
// since the rows may be replaced while the menu is open. The mark entry offers the opposite of the
// present state: a favourite gets "取消收藏".
QMenu* HistoryView::makeRowMenu(int row) {
    const HistoryRecord& record = model_->row(row);
    const std::int64_t id = record.id;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("historyRowMenu"));
    menu->addAction(icons::icon(icons::Symbol::copy), QStringLiteral("复制译文"), this,
                    [this, id] { emit copyRequested(id); });
    menu->addAction(
        icons::icon(record.isFavorite ? icons::Symbol::notFavorite : icons::Symbol::favorite),
        record.isFavorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏"), this,
        [this, id] { emit favoriteToggleRequested(id); });
    menu->addAction(icons::icon(icons::Symbol::remove), QStringLiteral("删除"), this,
                    [this, id] { emit removeRequested(id); });
    return menu;
}

// Toggles the star when the left button is released over it, and returns true so that the list
// does not also handle that release. Everything else passes through. The id is read before the
// signal goes out, as a receiver may replace the rows.
bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            HistoryRowDelegate::starRect(list_->visualRect(index)).contains(at)) {
            emit favoriteToggleRequested(model_->row(index.row()).id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillora::app
