/*
 * Shows a vocabulary list between a toolbar and a footer, and swaps the list for an empty state
 * when there are no rows. Data comes in through showEntries() and setAutoCapture(), and user
 * actions go out as signals; nothing here changes an entry. Rows are painted by a delegate, so
 * their speak and delete buttons are only pictures. One function, buttonRect(), gives their place
 * to the painting, the tooltips, the click handling and rowButtonRect(), which keeps the four in
 * agreement. Clicks are caught by an event filter on the list's viewport.
 */
#include "app/UI/Vocabulary/VocabularyView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/ElidedText.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/RowList.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>

namespace quillora::app {

using namespace mainview;

namespace {

constexpr int rowPaddingX = 10;
constexpr int rowPaddingY = 6;
// Edge of the square that reacts to the mouse, in pixels; the symbol painted inside it is smaller.
constexpr int buttonSize = 22;

QColor orangeBadge() {
    return auxstyle::orange();
}

// The day alone, in the user's own locale.
QString shortDate(std::chrono::system_clock::time_point time) {
    // Qt converts the milliseconds since the epoch to local time, so the day shown is the day in
    // the user's time zone, not in UTC.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).date(), QLocale::ShortFormat);
}

} // namespace

namespace {

// One row: the word with its look-up badge and up to two lines of preview on the left; the
// last look-up's date, a speak and a delete button on the right. Painted, not built from
// widgets, so that 500 rows cost nothing on each keystroke of a search.
class VocabularyRowDelegate final : public QStyledItemDelegate {
public:
    // The owner serves twice: as the QObject parent that deletes the delegate, and as the widget
    // whose fonts and palette the rows use.
    explicit VocabularyRowDelegate(QWidget* owner) : QStyledItemDelegate(owner), owner_(owner) {}

    QFont wordFont() const { return fontFor(owner_, TextStyle::body, true); }
    QFont previewFont() const { return fontFor(owner_, TextStyle::caption); }
    QFont smallFont() const { return fontFor(owner_, TextStyle::caption2); }

    // Static, so that VocabularyView can hit-test without a delegate object. QRect::right() is the
    // last pixel inside, hence the + 1. For a row at (0, 0) sized 400 by 40, right is 389 and top
    // is 4; the delete button covers x 368 to 389 and the speak button 342 to 363, with 4 pixels
    // between them.
    static QRect buttonRect(const QRect& row, VocabularyView::RowButton which) {
        const int right = row.right() - rowPaddingX;
        const int top = row.top() + rowPaddingY - 2;
        const int removeLeft = right - buttonSize + 1;
        if (which == VocabularyView::RowButton::remove)
            return {removeLeft, top, buttonSize, buttonSize};
        return {removeLeft - 4 - buttonSize, top, buttonSize, buttonSize};
    }

    // Must stay in step with paint(), which draws the same word line, 3-pixel gap and at most two
    // preview lines. The cast holds only while the list is attached directly to a
    // VocabularyListModel; a proxy model in between would break it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const VocabularyListModel*>(index.model());
        const VocabularyEntry& e = model->row(index.row());
        int height = QFontMetrics(wordFont()).height();
        if (!e.preview.empty()) {
            // The 200 pixels stand for the padding, the buttons and the date, whose real width
            // only paint() measures. A 500-pixel row is measured with 300 here, while paint() has
            // 412 minus the date's width, so a date of up to 112 pixels leaves it at least as much
            // room as was assumed.
            const int width = std::max(80, option.rect.width() - 200);
            const int lines = static_cast<int>(
                elidedLines(QString::fromStdString(e.preview), previewFont(), width, 2).size());
            height += 3 + lines * QFontMetrics(previewFont()).height();
        }
        // A row is never lower than its buttons need. A word line of 18 without a preview gives
        // max(18, 22) + 16 = 38; with two preview lines of 14 it is 18 + 3 + 28 + 16 = 65.
        return {option.rect.width(), std::max(height, buttonSize) + 2 * rowPaddingY + 4};
    }

    // Works from the right edge inwards, because the date's width depends on the locale and the
    // left column gets what remains. Font and pen are changed along the way, so the painter is
    // saved first and restored at the end.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* model = static_cast<const VocabularyListModel*>(index.model());
        const VocabularyEntry& e = model->row(index.row());
        painter->save();
        const RowInk ink = beginRow(*painter, option);
        const QColor& text = ink.primary;
        const QColor& secondary = ink.secondary;
        const QColor& tertiary = ink.tertiary;

        // Right side, right to left.
        const QRect removeRect = buttonRect(option.rect, VocabularyView::RowButton::remove);
        const QRect speakRect = buttonRect(option.rect, VocabularyView::RowButton::speak);
        // The inset of 4 on each side leaves a 14-pixel symbol inside the 22-pixel button, so the
        // area that reacts is larger than the picture.
        auxstyle::paintSymbol(*painter, removeRect.adjusted(4, 4, -4, -4), icons::Symbol::remove,
                              secondary);
        auxstyle::paintSymbol(*painter, speakRect.adjusted(4, 4, -4, -4), icons::Symbol::speak,
                              secondary);
        const QString date = shortDate(e.lastSeen);
        const QFontMetrics small(smallFont());
        const int dateWidth = small.horizontalAdvance(date);
        const QRect dateRect(speakRect.left() - 10 - dateWidth, speakRect.top(), dateWidth,
                             speakRect.height());
        painter->setFont(smallFont());
        painter->setPen(tertiary);
        painter->drawText(dateRect, Qt::AlignVCenter | Qt::AlignRight, date);

        // Left column.
        const int left = option.rect.left() + rowPaddingX;
        // The floor of 40 keeps the width handed to the eliding calls positive in a very narrow
        // row, where the subtraction could go below zero.
        const int columnWidth = std::max(40, dateRect.left() - 10 - left);
        const QFontMetrics wordMetrics(wordFont());
        int y = option.rect.top() + rowPaddingY + 2;
        const QString word = QString::fromStdString(e.word);
        // Room is held back from two look-ups on, the same threshold from which paintBadge() draws
        // something; a word looked up once may use the full column.
        const int badgeRoom = e.lookupCount >= 2 ? 80 : 0;
        const QString shownWord =
            elidedLine(word, wordFont(), std::max(20, columnWidth - badgeRoom));
        painter->setFont(wordFont());
        painter->setPen(text);
        // Drawing at a point places the baseline there, not the top of the text, so the ascent is
        // added to y.
        painter->drawText(QPoint(left, y + wordMetrics.ascent()), shownWord);
        // Measured on the elided text, so the badge follows directly after what is visible.
        const int afterWord = left + wordMetrics.horizontalAdvance(shownWord) + 8;
        paintBadge(*painter, e.lookupCount, afterWord, y, wordMetrics.height(), secondary);
        y += wordMetrics.height();

        if (!e.preview.empty()) {
            y += 3;
            // paintBadge() may have left another font and pen on the painter, so both are set
            // again for the preview.
            painter->setFont(previewFont());
            painter->setPen(secondary);
            const QFontMetrics previewMetrics(previewFont());
            for (const QString& line :
                 elidedLines(QString::fromStdString(e.preview), previewFont(), columnWidth, 2)) {
                painter->drawText(QPoint(left, y + previewMetrics.ascent()), line);
                y += previewMetrics.height();
            }
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) return false;
        const auto* model = static_cast<const VocabularyListModel*>(index.model());
        const QString word =
            LongTextWrap::excerpt(QString::fromStdString(model->row(index.row()).word));
        // The event position and the row's rectangle are both in viewport coordinates, so they can
        // be compared directly. Outside the two buttons the base class decides about the tooltip.
        if (buttonRect(option.rect, VocabularyView::RowButton::speak).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), QStringLiteral("朗读 ") + word, view);
            return true;
        }
        if (buttonRect(option.rect, VocabularyView::RowButton::remove).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), QStringLiteral("删除 ") + word, view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    // Draws by count: nothing below 2, a plain "×2" at exactly 2, and an orange capsule from 3 on.
    // It changes the painter's font and pen without restoring them.
    void paintBadge(QPainter& painter, std::int64_t count, int x, int y, int lineHeight,
                    const QColor& secondary) const {
        if (count < 2) return;
        if (count == 2) {
            painter.setFont(smallFont());
            painter.setPen(secondary);
            painter.drawText(QRect(x, y, 40, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                             QStringLiteral("×%1").arg(count));
            return;
        }
        const QString label = QStringLiteral("查过 %1 次").arg(count);
        const QFontMetrics badge(badgeFont(owner_));
        // The capsule is 2 pixels higher than its text, has 6 pixels of padding on each side and
        // is centred on the word's line. With a line of 20 and a text height of 12 it is 14 high
        // and starts 3 below y, leaving 3 below it.
        const QRect capsule(x, y + (lineHeight - badge.height() - 2) / 2,
                            badge.horizontalAdvance(label) + 12, badge.height() + 2);
        QColor fill = orangeBadge();
        fill.setAlphaF(0.15f);
        QPainterPath shape;
        // A radius of half the height makes both ends full semicircles.
        shape.addRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        painter.fillPath(shape, fill);
        // Readable on the tinted capsule over each surface the row may show.
        painter.setPen(
            tone::readable(orangeBadge(), tone::tintedSurfaces(owner_->palette(), fill)));
        painter.setFont(badgeFont(owner_));
        painter.drawText(capsule, Qt::AlignCenter, label);
    }

    // Not deleted here; as the delegate's parent it outlives the delegate.
    QWidget* owner_;
};

} // namespace

VocabularyView::VocabularyView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vocabularyView"));
    setMinimumSize(520, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    column->addWidget(auxstyle::divider(this));

    body_ = new QStackedWidget(this);
    list_ = makeRowList(QStringLiteral("vocabularyList"), body_);
    // The two functions tell the generic row model how to read a word and a preview from an entry.
    // The list is the model's parent and deletes it.
    model_ = new VocabularyListModel([](const VocabularyEntry& e) { return e.word; },
                                     [](const VocabularyEntry& e) { return e.preview; }, list_);
    list_->setModel(model_);
    // setItemDelegate() does not take ownership, so the delegate gets the list as its parent.
    list_->setItemDelegate(new VocabularyRowDelegate(list_));
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // not see the releases. It goes in after list_ and model_ are set, since eventFilter() uses
    // both.
    list_->viewport()->installEventFilter(this);
    empty_ =
        new EmptyStateView(icons::Symbol::vocabulary, colourFor(this, Level::tertiary), 34, body_);
    empty_->setContent(
        icons::Symbol::vocabulary, QStringLiteral("还没有生词"),
        QStringLiteral("用「剑桥词典」引擎查词后会自动收录到这里，可导出到 Anki 复习。"));
    body_->addWidget(list_);
    body_->addWidget(empty_);
    column->addWidget(body_, 1);

    column->addWidget(auxstyle::divider(this));
    column->addWidget(makeFooter());
    // Starts on the empty page with a plain review button. It has to come after the toolbar and
    // the footer are built, because it writes to review_ and footer_.
    showEntries({}, 0, {});
}

// The child widgets, the model and the delegate are all freed through Qt's parent tree, so there
// is nothing to delete here.
VocabularyView::~VocabularyView() = default;

QWidget* VocabularyView::makeToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("vocabularySearch"));
    search_->setPlaceholderText(QStringLiteral("搜索生词…"));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(220);
    // Room for a few words of search text even when the review button is at its widest.
    search_->setMinimumWidth(140);
    // textEdited reports the user's typing but not setText(), so filling the field from code
    // triggers no search.
    connect(search_, &QLineEdit::textEdited, this, &VocabularyView::keywordEdited);
    row->addWidget(search_, 3);

    QStringList labels;
    // The segments are created in the order of allSorts, which lets the handler below use a
    // segment's index to look the sort up again. Both must keep using the same array.
    for (const auto sort : VocabularyViewModel::allSorts)
        labels << QString::fromUtf8(VocabularyViewModel::label(sort));
    sort_ = new SegmentedControl(labels, bar);
    connect(sort_, &SegmentedControl::chosen, this, [this](int index) {
        emit sortChosen(VocabularyViewModel::allSorts[static_cast<std::size_t>(index)]);
    });
    row->addWidget(sort_);
    row->addStretch(1);

    review_ = new QPushButton(bar);
    review_->setObjectName(QStringLiteral("reviewButton"));
    review_->setIcon(icons::tinted(icons::Symbol::review, Qt::white));
    // Inside a dialog an auto-default button could be pressed by Enter, for example while the user
    // types in the search field.
    review_->setAutoDefault(false);
    review_->setToolTip(QStringLiteral("复习到期的生词"));
    connect(review_, &QPushButton::clicked, this, &VocabularyView::reviewRequested);
    row->addWidget(review_);

    export_ = new QToolButton(bar);
    export_->setObjectName(QStringLiteral("exportButton"));
    export_->setText(QStringLiteral("导出"));
    export_->setIcon(icons::icon(icons::Symbol::exportFile));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own; a press opens the menu at once.
    export_->setPopupMode(QToolButton::InstantPopup);
    export_->setToolTip(QStringLiteral("导出为 CSV 或 Anki 文本，或清空生词本"));
    // setMenu() does not take ownership, so the menu is made a child of the button and goes away
    // with it.
    exportMenu_ = new QMenu(export_);
    exportMenu_->setObjectName(QStringLiteral("exportMenu"));
    exportMenu_->addAction(
        icons::icon(icons::Symbol::exportFile), QStringLiteral("导出 CSV…"), this,
        [this] { emit exportRequested(VocabularyViewModel::ExportFormat::csv); });
    exportMenu_->addAction(
        icons::icon(icons::Symbol::exportFile), QStringLiteral("导出 Anki（TSV）…"), this,
        [this] { emit exportRequested(VocabularyViewModel::ExportFormat::anki); });
    exportMenu_->addSeparator();
    // Only asks for the clearing through a signal: the rows stay until showEntries() is called
    // with a new list.
    QAction* clear =
        exportMenu_->addAction(icons::icon(icons::Symbol::remove), QStringLiteral("清空生词本"),
                               this, &VocabularyView::clearRequested);
    clear->setObjectName(QStringLiteral("clearVocabulary"));
    export_->setMenu(exportMenu_);
    row->addWidget(export_);
    return bar;
}

QWidget* VocabularyView::makeFooter() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    autoCapture_ = new QCheckBox(QStringLiteral("查词自动加入生词本"), bar);
    autoCapture_->setObjectName(QStringLiteral("autoCaptureSwitch"));
    autoCapture_->setFont(fontFor(this, TextStyle::caption));
    // Only the user's own clicks write the setting, not setAutoCapture().
    connect(autoCapture_, &QCheckBox::clicked, this, &VocabularyView::autoCaptureToggled);
    row->addWidget(autoCapture_);
    row->addStretch(1);
    footer_ = makeLabel(bar, {}, TextStyle::caption2, Level::secondary);
    footer_->setObjectName(QStringLiteral("vocabularyFooter"));
    footer_->setWordWrap(false);
    row->addWidget(footer_);
    return bar;
}

// Replaces the whole display in one call; nothing of the former rows, due count or footer is kept,
// so the caller passes all three each time.
void VocabularyView::showEntries(const std::vector<VocabularyEntry>& entries, std::int64_t dueCount,
                                 const QString& footer) {
    model_->setRows(entries);
    // The empty state appears for any empty list, whatever the reason. The cast gives both
    // branches of the conditional a common pointer type.
    body_->setCurrentWidget(entries.empty() ? static_cast<QWidget*>(empty_) : list_);
    footer_->setText(footer);
    const bool due = dueCount >= 1;
    // With three words due the button reads "复习（3）"; at zero the number is left out.
    review_->setText(due ? QStringLiteral("复习（%1）").arg(dueCount) : QStringLiteral("复习"));
    // Prominent in the accent colour while words wait, grey otherwise; it opens either way.
    auxstyle::makeProminent(review_, due ? palette().color(QPalette::Highlight) : auxstyle::grey());
}

void VocabularyView::setAutoCapture(bool on) {
    autoCapture_->setChecked(on);
}

bool VocabularyView::showsEmptyState() const {
    return body_->currentWidget() == empty_;
}

// Gives an empty rectangle when the row does not exist, because the list then has no valid
// rectangle for its index.
QRect VocabularyView::rowButtonRect(int row, RowButton button) const {
    const QRect item = list_->visualRect(model_->index(row));
    return item.isValid() ? VocabularyRowDelegate::buttonRect(item, button) : QRect();
}

// Turns a left-button release on a painted button into a signal. Only the release is examined, so
// the press has already reached the list and had its usual effect on the row.
bool VocabularyView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            const VocabularyEntry& entry = model_->row(index.row());
            const QRect item = list_->visualRect(index);
            if (VocabularyRowDelegate::buttonRect(item, RowButton::speak).contains(at)) {
                // A receiver may call showEntries() while the signal is being delivered and so
                // replace the model's rows. `entry` must therefore not be used after either emit,
                // and both branches return at once.
                emit speakRequested(QString::fromStdString(entry.word));
                return true;
            }
            if (VocabularyRowDelegate::buttonRect(item, RowButton::remove).contains(at)) {
                emit removeRequested(entry.id);
                // Returning true ends the event here, so the list does not also handle this
                // release as a click on the row.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillora::app
