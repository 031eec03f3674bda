/*
 * Shows one reader segment as source, translation or both, and offers its actions in a bar that
 * appears under the pointer. Data enters through setRow, which keeps a copy of the row and the
 * look, replaces the content widget and then refreshes the bar. The bar is built once and outlives
 * the content, so its handlers read the stored row when clicked. It floats outside the layout and
 * has to be placed by hand after a resize, a content change or the start of a hover. Clicks leave
 * as signals; nothing here changes the row's state.
 */
#include "app/UI/Reader/ReaderSegmentRow.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "core/Engines/EngineIDs.hpp"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora::app {

namespace {

using Kind = ReaderViewModel::RowState::Kind;
using SegmentType = ReaderSegment::Kind::Type;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// An empty tone leaves the label's default text colour. Placeholders pass selectable as false, so
// that the dots or the progress caption cannot be selected as if they were text.
QLabel* textLabel(QWidget* parent, const QString& text, const QFont& font,
                  std::optional<tone::Tone> tone, bool selectable = true) {
    auto* label = new QLabel(parent);
    LongTextWrap::setText(*label, text);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (tone) tone::apply(label, *tone);
    return label;
}

// A styled text of the row: wrapped, with the reader's extra space between its lines. The
// text stays plain (bounded, escaped, its line breaks kept); only the paragraph's spacing is
// markup.
QLabel* spacedLabel(QWidget* parent, const QString& text, const QFont& font,
                    std::optional<tone::Tone> tone, bool selectable = true) {
    // The label is made empty and gets its font and wrapping first, because labelMarkup below is
    // given the label as well as the text.
    QLabel* label = textLabel(parent, QString(), font, tone, selectable);
    label->setTextFormat(Qt::RichText);
    // The text is filled in last: a "%1" or "%2" inside it is then plain content, whereas an arg
    // call after it could replace it.
    label->setText(QStringLiteral("<p style=\"margin:0; white-space:pre-wrap; line-height:%1px;"
                                  " -qt-line-height-type:line-distance;\">%2</p>")
                       .arg(ReaderSegmentRow::extraLineSpacing)
                       .arg(LongTextWrap::labelMarkup(*label, text)));
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The translation with the accent bar along its leading edge.
QWidget* accented(QWidget* parent, QLabel* text) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* bar = new QFrame(box);
    bar->setObjectName(QStringLiteral("accentBar"));
    bar->setFixedWidth(2);
    // The accent is read from the palette while the block is built. HexArgb keeps the alpha in the
    // colour's name (half opacity becomes a leading 80); the default name format would drop it.
    QColor accent = box->palette().color(QPalette::Highlight);
    accent.setAlphaF(0.5);
    bar->setStyleSheet(QStringLiteral("#accentBar { background: %1; border-radius: 1px; }")
                           .arg(accent.name(QColor::HexArgb)));
    // The label arrives as a child of the outer parent and moves into the box here, so it is
    // deleted together with the bar beside it.
    text->setParent(box);
    layout->addWidget(bar);
    layout->addWidget(text, 1);
    return box;
}

// An id that is neither of the two local engines gets the cloud symbol, an unknown id included.
icons::Symbol engineSymbol(const std::string& id) {
    if (id == EngineIDs::localFast) return icons::Symbol::onDevice;
    if (id == EngineIDs::localLLM) return icons::Symbol::memory;
    return icons::Symbol::cloud;
}

} // namespace

ReaderSegmentRow::ReaderSegmentRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("readerSegmentRow"));
    auto* layout = column(this, 0);
    // The layout puts no minimum or fixed size on the row, so whoever places the row decides its
    // size and can ask heightForWidth for the height.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // The bar is a child of the row but not in its layout, so it covers the content instead of
    // taking space from it.
    hoverBar_ = new QFrame(this);
    hoverBar_->setObjectName(QStringLiteral("readerRowActions"));
    hoverBar_->setStyleSheet(QStringLiteral(
        "#readerRowActions { background: palette(window); border: 1px solid palette(mid);"
        " border-radius: 6px; }"));
    buildHoverBar();
    hoverBar_->hide();
}

// Level 1 adds 6 points, level 2 adds 4, level 3 adds 2, and deeper levels add 1, so a heading
// stays larger than the body. With a body of 15 points, level 2 gives 19.
double ReaderSegmentRow::headingSize(double fontSize, int level) {
    return fontSize + std::max(8 - 2 * level, 1);
}
// One point below the body but not under 10: 15 gives 14, and 10.5 gives 10.
double ReaderSegmentRow::codeSize(double fontSize) {
    return std::max(fontSize - 1, 10.0);
}
double ReaderSegmentRow::failureSize(double fontSize) {
    return std::max(fontSize - 2, 10.0);
}

// An unchanged row returns early and keeps its widgets, and with them a text selection the user
// has made. The built_ flag lets the first call through even when its arguments equal the default
// members.
void ReaderSegmentRow::setRow(const ReaderViewModel::Row& row, const Look& look) {
    if (built_ && row == row_ && look == look_) return;
    // Compared before look_ is overwritten. The engine menu is refilled just when its options
    // differ, so a row whose translation is growing does not clear it on each update.
    const bool optionsChanged = !built_ || look.engineOptions != look_.engineOptions;
    row_ = row;
    look_ = look;
    built_ = true;
    // The content comes before the bar, because placing the bar looks for a retry button inside
    // the new content.
    rebuild();
    updateHoverBar(optionsChanged);
}

// Source and translation share this font, so a heading or a quote looks the same in both.
QFont ReaderSegmentRow::styled() const {
    QFont f = font();
    const auto& kind = row_.segment.kind;
    if (kind.type == SegmentType::heading) {
        f.setPointSizeF(headingSize(look_.fontSize, kind.level));
        f.setWeight(QFont::DemiBold);
    } else {
        f.setPointSizeF(look_.fontSize);
        f.setItalic(kind.type == SegmentType::quote);
    }
    return f;
}

// A primary source has the normal text colour; otherwise it is toned down to let the translation
// below it stand out.
QWidget* ReaderSegmentRow::sourceText(QWidget* parent, bool primary) const {
    QLabel* label =
        spacedLabel(parent, qs(row_.segment.text), styled(),
                    primary ? std::nullopt : std::optional<tone::Tone>(tone::Tone::secondary));
    label->setObjectName(QStringLiteral("readerSource"));
    return label;
}

QWidget* ReaderSegmentRow::codeBlock(QWidget* parent) const {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("readerCode"));
    box->setStyleSheet(QStringLiteral("#readerCode { background: palette(alternate-base);"
                                      " border-radius: 8px; }"));
    auto* layout = column(box, 0);
    layout->setContentsMargins(10, 10, 10, 10);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(codeSize(look_.fontSize));
    QLabel* text = textLabel(box, qs(row_.segment.text), mono, std::nullopt);
    // textLabel turned wrapping on; code keeps its own line breaks, and heightForWidth counts on
    // that.
    text->setWordWrap(false);
    layout->addWidget(text);
    return box;
}

// Builds the widget for the row's current state, or returns null for a skipped row. The stacked
// and side-by-side layouts both have to deal with that null.
QWidget* ReaderSegmentRow::translationBlock(QWidget* parent) {
    const auto& state = row_.state;
    switch (state.kind) {
    case Kind::pending: {
        QLabel* dots =
            spacedLabel(parent, QStringLiteral("…"), styled(), tone::Tone::tertiary, false);
        dots->setObjectName(QStringLiteral("readerPending"));
        return dots;
    }
    case Kind::translating:
        // Until the first text arrives there is just a busy indicator. Once there is partial text,
        // the case falls through to the finished look, with a cursor mark added at the end.
        if (row_.translation.empty()) {
            auto* line = new QWidget(parent);
            line->setObjectName(QStringLiteral("readerTranslating"));
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto* spinner = new QProgressBar(line);
            // An equal minimum and maximum of 0 makes the progress bar a busy indicator without a
            // percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(40, 6);
            layout->addWidget(spinner, 0, Qt::AlignVCenter);
            QFont caption = font();
            caption.setPointSizeF(std::max(look_.fontSize - 3, 10.0));
            layout->addWidget(
                textLabel(line, QStringLiteral("翻译中…"), caption, tone::Tone::tertiary, false));
            layout->addStretch(1);
            return line;
        }
        [[fallthrough]];
    case Kind::done: {
        QString text = qs(row_.translation);
        if (state.kind == Kind::translating) text += QStringLiteral(" ▍");
        QLabel* label = spacedLabel(parent, text, styled(), std::nullopt);
        label->setObjectName(QStringLiteral("readerTranslation"));
        return accented(parent, label);
    }
    case Kind::failed: {
        auto* line = new QWidget(parent);
        line->setObjectName(QStringLiteral("readerFailure"));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        QFont small = font();
        small.setPointSizeF(failureSize(look_.fontSize));
        QLabel* message = textLabel(line, qs(state.message), small, tone::Tone::error);
        message->setObjectName(QStringLiteral("readerFailureMessage"));
        // On one line when it fits, the retry button right after it.
        message->setMinimumWidth(
            std::min(QFontMetrics(small).horizontalAdvance(message->text()) + 2, 480));
        // The width asked for stops at 480, beyond which the message wraps: a text 300 pixels wide
        // asks for 302, one of 900 asks for 480.
        layout->addWidget(message);
        if (state.canRetry) {
            auto* retry = new QPushButton(QStringLiteral("重试"), line);
            retry->setObjectName(QStringLiteral("readerRowRetry"));
            // The id is copied because this button belongs to the content built for this row,
            // while row_ may be replaced later.
            const std::int64_t id = row_.id();
            connect(retry, &QPushButton::clicked, this, [this, id] { emit retryRequested(id); });
            layout->addWidget(retry, 0, Qt::AlignVCenter);
        }
        layout->addStretch(1);
        return line;
    }
    case Kind::skipped:
        return nullptr;
    }
    return nullptr;
}

// The layout without a separate source falls back to the source text while there is no translation
// to show. The cases handled here all give a widget, which rebuild adds without a null check.
QWidget* ReaderSegmentRow::translationOnlyBlock(QWidget* parent) {
    switch (row_.state.kind) {
    case Kind::pending:
    case Kind::skipped:
        return sourceText(parent, true);
    // The source stays readable above the error message and its retry button.
    case Kind::failed: {
        auto* box = new QWidget(parent);
        auto* layout = column(box, 4);
        layout->addWidget(sourceText(box, true));
        layout->addWidget(translationBlock(box));
        return box;
    }
    case Kind::translating:
    case Kind::done:
        // An empty translation takes the busy indicator or the empty finished block from
        // translationBlock. Partial text is shown here without the cursor mark and without the
        // accent bar, since no source stands next to it.
        if (row_.translation.empty()) return translationBlock(parent);
        QLabel* label = spacedLabel(parent, qs(row_.translation), styled(), std::nullopt);
        label->setObjectName(QStringLiteral("readerTranslation"));
        return label;
    }
    return nullptr;
}

void ReaderSegmentRow::rebuild() {
    if (content_) {
        // Out of the row at once (nothing finds it any more), deleted once its own click or
        // selection has returned.
        layout()->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("readerRowContent"));
    // Code is checked before the layout, so a code segment shows its source block alone in every
    // layout.
    if (row_.segment.kind.isCode()) {
        column(content_, 0)->addWidget(codeBlock(content_));
    } else if (look_.layout == ReaderLayout::stacked) {
        auto* layout = column(content_, 6);
        layout->addWidget(sourceText(content_, false));
        // A skipped row has no translation widget and shows just its source.
        if (QWidget* translation = translationBlock(content_)) layout->addWidget(translation);
    } else if (look_.layout == ReaderLayout::sideBySide) {
        auto* layout = new QHBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        layout->addWidget(sourceText(content_, true), 1, Qt::AlignTop);
        QWidget* translation = translationBlock(content_);
        // An empty widget holds the second column, so a skipped row's source keeps the same half
        // width as its neighbours instead of spreading over the row.
        if (!translation) translation = new QWidget(content_);
        layout->addWidget(translation, 1, Qt::AlignTop);
    } else {
        column(content_, 0)->addWidget(translationOnlyBlock(content_));
    }
    layout()->addWidget(content_);
    content_->show();
    // The new content was created after the bar and would otherwise be stacked on top of it.
    hoverBar_->raise();
}

// Runs once, from the constructor. The handlers read row_ at the moment of the click, so they act
// on the row shown then and need no reconnecting after setRow.
void ReaderSegmentRow::buildHoverBar() {
    auto* layout = new QHBoxLayout(hoverBar_);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    auto button = [&](icons::Symbol symbol, const QString& tip, const QString& name) {
        auto* b = new QToolButton(hoverBar_);
        b->setObjectName(name);
        b->setAutoRaise(true);
        b->setIcon(icons::icon(symbol));
        b->setIconSize({16, 16});
        b->setToolTip(tip);
        layout->addWidget(b);
        return b;
    };
    copyTranslation_ = button(icons::Symbol::copy, QStringLiteral("复制译文"),
                              QStringLiteral("readerCopyTranslation"));
    connect(copyTranslation_, &QToolButton::clicked, this,
            [this] { emit copyRequested(QString::fromStdString(row_.translation)); });
    connect(button(icons::Symbol::copySource, QStringLiteral("复制原文"),
                   QStringLiteral("readerCopySource")),
            &QToolButton::clicked, this,
            [this] { emit copyRequested(QString::fromStdString(row_.segment.text)); });
    retranslate_ = button(icons::Symbol::retranslate, QStringLiteral("重译本段"),
                          QStringLiteral("readerRowRetranslate"));
    connect(retranslate_, &QToolButton::clicked, this, [this] { emit retryRequested(row_.id()); });
    engines_ = button(icons::Symbol::switchEngine, {}, QStringLiteral("readerRowEngines"));
    // A click opens the menu directly, so this button has no clicked handler. Its tooltip is left
    // empty here and set by updateHoverBar.
    engines_->setPopupMode(QToolButton::InstantPopup);
    engines_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // setMenu does not take ownership; the menu is deleted with the button because the button is
    // its parent.
    auto* menu = new QMenu(engines_);
    menu->setObjectName(QStringLiteral("readerRowEngineMenu"));
    engines_->setMenu(menu);
}

void ReaderSegmentRow::updateHoverBar(bool optionsChanged) {
    copyTranslation_->setVisible(!row_.translation.empty());
    // A segment that needs no translation loses both retranslation buttons and keeps the one that
    // copies its source.
    const bool translatable = row_.segment.needsTranslation();
    retranslate_->setVisible(translatable);
    engines_->setVisible(translatable);
    // While an override is not allowed the button stays visible but disabled, and its tooltip
    // gives the reason.
    engines_->setEnabled(look_.allowsEngineOverride);
    engines_->setToolTip(look_.allowsEngineOverride
                             ? QStringLiteral("换引擎重译本段（不影响其余段落）")
                             : QStringLiteral("整篇翻译进行中，稍候可换引擎重译单段"));
    if (optionsChanged) {
        QMenu* menu = engines_->menu();
        // Clearing deletes the menu's own actions and their connections, so old entries cannot
        // fire again.
        menu->clear();
        for (const auto& option : look_.engineOptions) {
            QAction* action =
                menu->addAction(icons::icon(engineSymbol(option.id)), qs(option.title));
            // The engine id is fixed per entry, but the row id is read when the entry is chosen,
            // so the menu stays valid when the row changes and the options do not.
            const QString engineID = qs(option.id);
            connect(action, &QAction::triggered, this,
                    [this, engineID] { emit retranslateWithRequested(row_.id(), engineID); });
        }
    }
    // Showing or hiding buttons changes the bar's width, and with it the position of its left
    // edge.
    placeHoverBar();
}

// Puts the bar at the top-trailing corner of the visible part of the row, then moves it away if it
// would cover the retry button.
void ReaderSegmentRow::placeHoverBar() {
    hoverBar_->adjustSize();
    const QSize bar = hoverBar_->size();
    // The trailing edge the user sees: the row's own, or the scroll area's where the row runs
    // under it, less a scroll bar drawn over the content.
    int trailing = width();
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up);
        if (!area) continue;
        QWidget* viewport = area->viewport();
        // The viewport's rectangle in the row's own coordinates. QRect::right() is the last pixel
        // inside, hence the 1 added below: a viewport 700 wide starting at 0 has right() 699 and
        // its edge at 700.
        const QRect shown(mapFrom(viewport, QPoint(0, 0)), viewport->size());
        trailing = std::min(trailing, shown.right() + 1);
        if (QScrollBar* vertical = area->verticalScrollBar(); vertical && vertical->isVisible()) {
            // The scroll bar is not an ancestor of the row, so its position is converted through
            // global coordinates.
            const QRect scroller(mapFromGlobal(vertical->mapToGlobal(QPoint(0, 0))),
                                 vertical->size());
            // A scroll bar beside the viewport does not intersect it and takes nothing away. One
            // drawn over the content, say from 688 in a viewport of 700, moves the edge to 688.
            if (scroller.intersects(shown)) trailing = std::min(trailing, scroller.left());
        }
        // The nearest scroll area decides; outer ones are not looked at.
        break;
    }
    // With the edge at 688 and a bar 120 wide, the bar starts at 568. In a row narrower than the
    // bar it starts at 0 and runs past the edge.
    QRect placed(QPoint(std::max(0, trailing - bar.width()), 0), bar);
    // The row's own retry button stays reachable: below it, or beside it, when the bar would
    // cover it at the top-trailing corner.
    if (auto* retry = content_ ? content_->findChild<QPushButton*>(QStringLiteral("readerRowRetry"))
                               : nullptr) {
        const QRect button(retry->mapTo(this, QPoint(0, 0)), retry->size());
        if (placed.intersects(button)) {
            // This lines up the bar's bottom with the row's: in a row 100 high, a bar 30 high
            // moves to 70. In a low row that still overlaps, so the bar goes 6 pixels left of the
            // button, if it fits there. If neither works, it stays in the corner.
            const QRect below = placed.translated(0, height() - bar.height());
            if (!below.intersects(button))
                placed = below;
            else if (button.left() - 6 - bar.width() >= 0)
                placed.moveLeft(button.left() - 6 - bar.width());
        }
    }
    hoverBar_->move(placed.topLeft());
    hoverBar_->raise();
}

void ReaderSegmentRow::setHovered(bool hovered) {
    hoverBar_->setVisible(hovered);
    // Placed anew at each hover, because scrolling sideways moves the visible edge without
    // resizing the row.
    if (hovered) placeHoverBar();
}

void ReaderSegmentRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void ReaderSegmentRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ReaderSegmentRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout moves the bar, so a new width or height has to be followed here.
    placeHoverBar();
}

// Wrapped text gets taller as the row gets narrower, so the height is worked out from the width
// offered.
int ReaderSegmentRow::heightForWidth(int width) const {
    // Code does not wrap, so its block has a fixed height.
    if (layout() && layout()->hasHeightForWidth()) return layout()->totalHeightForWidth(width);
    return sizeHint().height();
}

} // namespace quillora::app
