/*
 * Builds a fixed-size review dialog whose body is a stack of three pages: the card, the empty
 * state and the finished page. The constructor creates the whole widget tree once, and refresh()
 * then copies the session's state into it, first directly and later on each
 * ReviewSession::changed. Buttons and shortcuts call the session's reveal() and grade() and touch
 * no label themselves, so what the user sees moves on only through refresh(). The make functions
 * must run before refresh(), which uses the widget pointers they fill without checking them.
 */
#include "app/UI/Vocabulary/ReviewSessionView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Vocabulary/ReviewSession.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

// Stored as UTF-8 bytes, so refresh() turns it into a QString with fromUtf8() when an entry's
// preview is empty.
const char* ReviewSessionView::noPreviewText = "（暂无释义摘要——查词后会自动补全）";

namespace {

// How one grade looks and which key presses it. `key` is used twice in makeCard(): as the key
// sequence and as the object name's ending, so "1" gives the button "grade1".
struct GradeLook {
    SRSGrade grade;
    const char* title;
    const char* key;
    QColor tint;
};

// The row index is shared: row i describes grades_[i] and gradeKeys_[i]. gradeButton() searches
// this table to find the button, and the buttons stand from left to right in this order.
const GradeLook gradeLooks[3] = {
    {SRSGrade::again, "不认识", "1", auxstyle::red()},
    {SRSGrade::hard, "模糊", "2", auxstyle::orange()},
    {SRSGrade::good, "认识", "3", auxstyle::green()},
};

QColor green() {
    return auxstyle::green();
}

// The button takes no keyboard focus and is not an auto-default button, so Enter in the dialog
// does not land on it by chance. makeFinished() turns auto-default back on for the one button that
// should answer to Enter.
QPushButton* prominentButton(const QString& title, const QColor& tint, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    auxstyle::makeProminent(button, tint);
    return button;
}

// Whether some installed font draws the party popper; a bare system shows a check seal instead
// of an empty box.
bool canDrawEmoji() {
    // Goes by the family name alone, ignoring case: "Noto Color Emoji" counts, while a font that
    // has the glyph under another name does not.
    for (const QString& family : QFontDatabase::families())
        if (family.contains(QLatin1String("Emoji"), Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace

ReviewSessionView::ReviewSessionView(ReviewSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("reviewSession"));
    setWindowTitle(QStringLiteral("复习"));
    setFixedSize(460, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(makeHeader());

    // The stack must exist before its pages, because the empty state is created with body_ as its
    // parent.
    body_ = new QStackedWidget(this);
    card_ = makeCard();
    body_->addWidget(card_);

    empty_ = new EmptyStateView(icons::Symbol::inUse, green(), 34, body_);
    empty_->setContent(
        icons::Symbol::inUse, QStringLiteral("没有待复习的生词"),
        QStringLiteral(
            "查词自动收录的新词会立即进入复习队列；复习过的词按间隔（10 分钟 → 30 天）到期。"));
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("closeReview"));
    close->setFocusPolicy(Qt::NoFocus);
    close->setAutoDefault(false);
    // Leaving from here or from the header ends the dialog with reject(); only the finished page's
    // button ends it with accept(), so a caller can tell the two apart by the result.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    empty_->addControl(close);
    body_->addWidget(empty_);

    finished_ = makeFinished();
    body_->addWidget(finished_);
    column->addWidget(body_, 1);

    connect(&session_, &ReviewSession::changed, this, &ReviewSessionView::refresh);
    // The signal reports later changes only, so the first state has to be drawn by hand. This
    // comes last because refresh() touches widgets from all three pages.
    refresh();
}

QWidget* ReviewSessionView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(header);
    icon->setPixmap(auxstyle::symbolPixmap(
        icons::Symbol::review, 16, palette().color(QPalette::Highlight), devicePixelRatioF()));
    auto* title = new QLabel(QStringLiteral("复习"), header);
    title->setFont(fontFor(this, TextStyle::body, true));
    row->addWidget(icon);
    row->addWidget(title);
    row->addStretch(1);
    progress_ = makeLabel(header, {}, TextStyle::caption, Level::secondary);
    progress_->setObjectName(QStringLiteral("reviewProgress"));
    progress_->setWordWrap(false);
    // In a fixed-width family the digits are equally wide, so the progress text does not jitter as
    // its numbers change.
    QFont digits = progress_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    progress_->setFont(digits);
    row->addWidget(progress_);
    auto* close = iconButton(header, icons::icon(icons::Symbol::close), QStringLiteral("结束复习"));
    close->setObjectName(QStringLiteral("endReview"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    return header;
}

// Builds one card that is reused for every word. The reveal area and the answer area both sit in
// the column from the start, and refresh() shows one and hides the other. The stretches at both
// ends keep the content centred vertically.
QWidget* ReviewSessionView::makeCard() {
    auto* card = new QWidget(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);

    word_ = new QLabel(card);
    word_->setObjectName(QStringLiteral("reviewWord"));
    // Without this a word containing something like markup could be rendered as rich text instead
    // of being shown as it is written.
    word_->setTextFormat(Qt::PlainText);
    word_->setAlignment(Qt::AlignCenter);
    word_->setWordWrap(true);
    word_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = font();
    big.setPixelSize(34);
    big.setBold(true);
    word_->setFont(big);
    column->addWidget(word_);

    auto* speech = new QHBoxLayout;
    speech->setSpacing(12);
    speech->addStretch(1);
    struct SpeechButton {
        const char* label;
        const char* name;
        icons::Symbol symbol;
        Speech kind;
        const char* help;
    };
    for (const SpeechButton& b :
         {SpeechButton{"发音", "speakOnce", icons::Symbol::speak, Speech::normal, "朗读一遍"},
          SpeechButton{"慢速", "speakSlowly", icons::Symbol::speakSlowly, Speech::slow,
                       "放慢语速朗读一遍"},
          SpeechButton{"跟读 ×3", "speakThreeTimes", icons::Symbol::speakRepeatedly,
                       Speech::threeTimes, "连读三遍，每遍后留跟读间隙"}}) {
        auto* button = new QToolButton(card);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setText(QString::fromUtf8(b.label));
        button->setIcon(icons::icon(b.symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFont(fontFor(this, TextStyle::caption));
        button->setToolTip(QString::fromUtf8(b.help));
        // The loop runs over a temporary list that is gone when the button is clicked, so the
        // lambda captures this copy and not `b`.
        const Speech kind = b.kind;
        connect(button, &QToolButton::clicked, this, [this, kind] {
            // The entry is read at the time of the click, so the one set of buttons speaks
            // whichever word is current then. With no current entry nothing is emitted.
            if (const auto entry = session_.current())
                emit speechRequested(QString::fromStdString(entry->word), kind);
        });
        speech->addWidget(button);
    }
    speech->addStretch(1);
    column->addLayout(speech);

    column->addWidget(auxstyle::divider(card));

    revealArea_ = new QWidget(card);
    auto* revealColumn = new QVBoxLayout(revealArea_);
    revealColumn->setContentsMargins(0, 0, 0, 0);
    revealColumn->addStretch(1);
    reveal_ = new QPushButton(QStringLiteral("显示释义（空格）"), revealArea_);
    reveal_->setObjectName(QStringLiteral("revealButton"));
    reveal_->setFocusPolicy(Qt::NoFocus);
    reveal_->setAutoDefault(false);
    reveal_->setMinimumHeight(34);
    // The button and the space key reach the same session call; the answer appears once the
    // session reports the change.
    connect(reveal_, &QPushButton::clicked, &session_, &ReviewSession::reveal);
    // Keys act at once (a button's own shortcut waits for its pressed look), and only while
    // their button shows: refresh() turns them on and off.
    revealKey_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(revealKey_, &QShortcut::activated, &session_, &ReviewSession::reveal);
    revealColumn->addWidget(reveal_, 0, Qt::AlignHCenter);
    column->addWidget(revealArea_);

    answerArea_ = new QWidget(card);
    auto* answerColumn = new QVBoxLayout(answerArea_);
    answerColumn->setContentsMargins(0, 0, 0, 0);
    answerColumn->setSpacing(12);
    previewScroll_ = new QScrollArea(answerArea_);
    previewScroll_->setFrameShape(QFrame::NoFrame);
    previewScroll_->setWidgetResizable(true);
    // The dialog cannot grow, so a long preview is capped at 120 pixels and scrolls, which leaves
    // room for the grade buttons below.
    previewScroll_->setMaximumHeight(120);
    previewScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    preview_ = makeLabel(previewScroll_, {}, TextStyle::callout, Level::primary);
    preview_->setObjectName(QStringLiteral("reviewPreview"));
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewScroll_->setWidget(preview_);
    answerColumn->addWidget(previewScroll_);
    auto* grades = new QHBoxLayout;
    grades->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
        const GradeLook& look = gradeLooks[i];
        QPushButton* button =
            prominentButton(QString::fromUtf8(look.title), look.tint, answerArea_);
        button->setObjectName(QStringLiteral("grade%1").arg(QString::fromLatin1(look.key)));
        // The shortcut belongs to the dialog, not to the button, so it works wherever the focus is
        // in this window. That is also why refresh() must switch it off explicitly when the button
        // is hidden.
        gradeKeys_[i] = new QShortcut(QKeySequence(QString::fromLatin1(look.key)), this);
        // The key clicks the button instead of grading by itself, so mouse and keyboard share the
        // one connection to grade() below.
        connect(gradeKeys_[i], &QShortcut::activated, button, &QPushButton::click);
        button->setToolTip(QStringLiteral("快捷键 ") + QString::fromLatin1(look.key));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const SRSGrade grade = look.grade;
        connect(button, &QPushButton::clicked, this, [this, grade] { session_.grade(grade); });
        grades->addWidget(button);
        grades_[i] = button;
    }
    answerColumn->addLayout(grades);
    column->addWidget(answerArea_);
    column->addStretch(1);
    return card;
}

// Builds the closing page. Its count stays blank here and is written by refresh().
QWidget* ReviewSessionView::makeFinished() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    auto* party = new QLabel(page);
    party->setAlignment(Qt::AlignCenter);
    if (canDrawEmoji()) {
        QFont large = font();
        large.setPixelSize(40);
        party->setFont(large);
        party->setText(QStringLiteral("🎉"));
    } else {
        party->setPixmap(
            auxstyle::symbolPixmap(icons::Symbol::inUse, 40, green(), devicePixelRatioF()));
    }
    column->addWidget(party);
    auto* headline = new QLabel(QStringLiteral("本轮完成"), page);
    headline->setAlignment(Qt::AlignCenter);
    headline->setFont(fontFor(this, TextStyle::body, true));
    column->addWidget(headline);
    finishedCount_ = makeLabel(page, {}, TextStyle::caption, Level::secondary);
    finishedCount_->setObjectName(QStringLiteral("reviewedCount"));
    finishedCount_->setAlignment(Qt::AlignCenter);
    column->addWidget(finishedCount_);
    done_ = prominentButton(QStringLiteral("完成"), palette().color(QPalette::Highlight), page);
    done_->setObjectName(QStringLiteral("finishReview"));
    // Undoes what prominentButton() set, so that Enter can finish the round. The default flag set
    // next is only a start value, as refresh() sets it again from the session's state.
    done_->setAutoDefault(true);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(done_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Finds the button through the table's index; a grade without a row in gradeLooks gives nullptr.
QPushButton* ReviewSessionView::gradeButton(SRSGrade grade) const {
    for (int i = 0; i < 3; ++i)
        if (gradeLooks[i].grade == grade) return grades_[i];
    return nullptr;
}

QWidget* ReviewSessionView::emptyBody() const {
    return empty_;
}

QWidget* ReviewSessionView::currentBody() const {
    return body_->currentWidget();
}

// Redraws everything from the session and keeps no state of its own, so it can be called at any
// time and repeatedly.
void ReviewSessionView::refresh() {
    const auto entry = session_.current();
    progress_->setText(QString::fromStdString(session_.progressText()));
    progress_->setVisible(entry.has_value());
    switch (session_.state()) {
    case ReviewSession::State::card:
        body_->setCurrentWidget(card_);
        break;
    case ReviewSession::State::empty:
        body_->setCurrentWidget(empty_);
        break;
    case ReviewSession::State::finished:
        body_->setCurrentWidget(finished_);
        break;
    }
    // Ties Enter to the finished page: in the other two states done_ is not the dialog's default
    // button.
    done_->setDefault(session_.state() == ReviewSession::State::finished);
    finishedCount_->setText(QStringLiteral("已复习 %1 张卡片").arg(session_.reviewedCount()));
    const bool onCard = entry.has_value();
    // Settles the keys for the case without an entry, since the function returns early below. With
    // an entry these values are provisional and are replaced once it is known whether the card is
    // revealed.
    revealKey_->setEnabled(onCard);
    for (QShortcut* key : gradeKeys_)
        key->setEnabled(onCard);
    // Without an entry the word and preview keep their last text, and all four shortcuts are
    // already off.
    if (!entry) return;
    LongTextWrap::setText(*word_, QString::fromStdString(entry->word));
    const bool revealed = session_.isRevealed();
    // These two are strict opposites, so exactly one area takes part in the card's layout. The
    // shortcuts follow the same flag: Space while hidden, 1 to 3 once revealed.
    revealArea_->setVisible(!revealed);
    answerArea_->setVisible(revealed);
    revealKey_->setEnabled(!revealed);
    for (QShortcut* key : gradeKeys_)
        key->setEnabled(revealed);
    // The preview is filled in even before the reveal; only the hidden answer area keeps it from
    // view.
    LongTextWrap::setText(*preview_, entry->preview.empty()
                                         ? QString::fromUtf8(noPreviewText)
                                         : QString::fromStdString(entry->preview));
    // The scroll area is shared by all cards, so without this a new preview could open at the
    // place where the last one was left.
    previewScroll_->verticalScrollBar()->setValue(0);
}

} // namespace quillora::app
