/*
 * Builds a card's widgets once, in the constructor, and from then on only changes what they show.
 * The view model's signals and the collapse toggle all end in refresh(), which derives the visible
 * state afresh instead of tracking changes. User actions leave the card: retry goes to the view
 * model, while speech, copying, engine switching and removal go through the callbacks. The run
 * starts with a show event and is stopped by the destructor. The view model is held weakly, so
 * code that reads it checks first that it still exists.
 */
#include "app/UI/Main/SlotResultSection.hpp"

#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/MeasuredLabel.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;
using Kind = TranslationViewModel::Status::Kind;

namespace {

// Zero margins replace the style's defaults, so nested rows add no padding to that of the card.
QHBoxLayout* row(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A symbol before a text, both in the error colour: the failure message and the fallback
// notice.
QWidget* iconLine(QWidget* parent, icons::Symbol symbol, QLabel** text, TextStyle style) {
    // The label goes out through `text`, and its parent widget is the whole line. refresh() relies
    // on that to hide the notice together with its symbol.
    auto* line = new QWidget(parent);
    auto* layout = row(line, 4);
    auto* glyph = new QLabel(line);
    glyph->setPixmap(
        icons::tinted(symbol, tone::colour(tone::Tone::error, parent->palette())).pixmap(12, 12));
    // Keeps the symbol beside the first line when the text wraps.
    glyph->setAlignment(Qt::AlignTop);
    layout->addWidget(glyph, 0, Qt::AlignTop);
    *text = makeLabel(line, {}, style, Level::primary);
    tone::apply(*text, tone::Tone::error);
    layout->addWidget(*text, 1);
    return line;
}

} // namespace

// Every child has to exist before the closing refresh(), which writes to them without null checks.
SlotResultSection::SlotResultSection(TranslationViewModel* viewModel,
                                     std::function<std::string()> targetLanguage, bool canRemove,
                                     std::set<std::string> usedEngineIDs, Callbacks callbacks,
                                     bool collapsed, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), targetLanguage_(std::move(targetLanguage)),
      canRemove_(canRemove), usedEngineIDs_(std::move(usedEngineIDs)),
      callbacks_(std::move(callbacks)), collapsed_(collapsed) {
    setObjectName(QStringLiteral("slotResultSection"));
    run_ = new EngineDrivenRun(viewModel, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    // Header row: badge, spacer, collapse toggle.
    auto* header = new QWidget(this);
    auto* headerLayout = row(header, 8);
    badge_ = new QToolButton(header);
    badge_->setAutoRaise(true);
    badge_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    badge_->setFont(fontFor(this, TextStyle::caption));
    badge_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    badge_->setToolTip(QStringLiteral("切换这张卡片的引擎"));
    tone::apply(badge_, tone::Tone::secondary);
    connect(badge_, &QToolButton::clicked, this, [this] {
        // Built anew at each click, so it reflects the engines and neighbours of that moment.
        // Without engine options there is no menu and the click does nothing.
        QMenu* menu = buildEngineMenu(this);
        if (!menu) return;
        // popup() returns at once, so the menu has to outlive this handler and delete itself when
        // closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(badge_->mapToGlobal(QPoint(0, badge_->height())));
    });
    headerLayout->addWidget(badge_);
    headerLayout->addStretch(1);
    // Made without icon or tooltip: updateHeader() sets both from the collapsed state.
    toggle_ = iconButton(header, {}, {}, 12);
    connect(toggle_, &QToolButton::clicked, this, [this] { setCollapsed(!collapsed_); });
    headerLayout->addWidget(toggle_);
    layout->addWidget(header);

    // State content: progress, text, failure, then the notice.
    content_ = new QWidget(this);
    // One container for all the states lets refresh() collapse them with a single call.
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(6);

    progressRow_ = new QWidget(content_);
    auto* progressLayout = row(progressRow_, 6);
    auto* spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    progressLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    progressLayout->addWidget(
        makeLabel(progressRow_, QStringLiteral("翻译中…"), TextStyle::callout, Level::secondary));
    progressLayout->addStretch(1);
    contentLayout->addWidget(progressRow_);

    textLabel_ = makeLabel<MeasuredLabel>(content_, {}, TextStyle::body, Level::primary);
    // The label reads whatever it is given as markup, so the target text goes through
    // LongTextWrap::labelMarkup() first.
    textLabel_->setTextFormat(Qt::RichText); // for the dimmed streaming marker
    textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contentLayout->addWidget(textLabel_);

    failureBox_ = new QWidget(content_);
    auto* failureLayout = new QVBoxLayout(failureBox_);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    failureLayout->setSpacing(6);
    failureLayout->addWidget(
        iconLine(failureBox_, icons::Symbol::warning, &failureLabel_, TextStyle::caption));
    retryButton_ = new QPushButton(QStringLiteral("重试"), failureBox_);
    retryButton_->setFont(fontFor(this, TextStyle::caption));
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_) viewModel_->retry();
    });
    failureLayout->addWidget(retryButton_, 0, Qt::AlignLeft);
    contentLayout->addWidget(failureBox_);

    QLabel* notice = nullptr;
    auto* noticeLine =
        iconLine(content_, icons::Symbol::fallbackNotice, &notice, TextStyle::caption2);
    noticeLabel_ = notice;
    contentLayout->addWidget(noticeLine);
    layout->addWidget(content_);

    // Action row: speak and copy read the text at the moment they are pressed.
    actions_ = new QWidget(this);
    auto* actionLayout = row(actions_, 14);
    speakButton_ =
        iconButton(actions_, icons::icon(icons::Symbol::speak), QStringLiteral("朗读"), 13);
    connect(speakButton_, &QToolButton::clicked, this, [this] {
        // The button is disabled for an empty text, but the view model may also have gone since
        // the last refresh.
        if (!viewModel_ || viewModel_->targetText().empty() || !callbacks_.speak) return;
        callbacks_.speak(viewModel_->targetText(), targetLanguage_ ? targetLanguage_() : "");
    });
    copyButton_ =
        iconButton(actions_, icons::icon(icons::Symbol::copy), QStringLiteral("复制"), 13);
    connect(copyButton_, &QToolButton::clicked, this, [this] {
        if (!viewModel_ || viewModel_->targetText().empty() || !callbacks_.copyToPasteboard) return;
        callbacks_.copyToPasteboard(viewModel_->targetText());
    });
    actionLayout->addWidget(speakButton_);
    actionLayout->addWidget(copyButton_);
    actionLayout->addStretch(1);
    layout->addWidget(actions_);

    if (viewModel_) {
        // The list's type is deduced, so a signal added here must have the same signature as the
        // others. Several signals for one change are harmless, as refresh() only reads current
        // state.
        for (auto signal :
             {&TranslationViewModel::statusChanged, &TranslationViewModel::targetTextChanged,
              &TranslationViewModel::noticeChanged, &TranslationViewModel::engineLabelChanged,
              &TranslationViewModel::currentEngineIDChanged})
            connect(viewModel_, signal, this, &SlotResultSection::refresh);
    }
    refresh();
}

SlotResultSection::~SlotResultSection() {
    // Stopped while the members and child widgets still exist, so a signal set off by stopping can
    // still reach refresh().
    run_->stop();
}

// Arrives at every showing, also when a hidden window comes back, so the check on the run keeps an
// active one from being started twice.
void SlotResultSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The run follows the card, not the window: hiding the window leaves results streaming.
    if (!run_->isActive()) run_->start();
}

void SlotResultSection::setSlotContext(bool canRemove, std::set<std::string> usedEngineIDs) {
    // Needs no refresh: both values are read only when a menu is built. A menu already open keeps
    // its entries.
    canRemove_ = canRemove;
    usedEngineIDs_ = std::move(usedEngineIDs);
}

// Collapsing leaves the run alone, and refresh() goes on updating the hidden labels, so expanding
// shows the current state.
void SlotResultSection::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    refresh();
}

std::string SlotResultSection::currentTitle() const {
    if (!viewModel_) return {};
    for (const auto& option : viewModel_->engineOptions())
        if (option.id == viewModel_->currentEngineID()) return option.title;
    return viewModel_->engineLabel();
}

QMenu* SlotResultSection::buildEngineMenu(QWidget* parent) const {
    // Even a removable card gets no menu here without engines; its context menu still offers the
    // removal.
    if (!viewModel_ || viewModel_->engineOptions().empty()) return nullptr;
    auto* menu = new QMenu(parent);
    const std::string current = viewModel_->currentEngineID();
    // The engines are one exclusive choice, shown as radio items.
    auto* choices = new QActionGroup(menu);
    for (const auto& option : viewModel_->engineOptions()) {
        QAction* action = menu->addAction(qs(option.title));
        action->setCheckable(true);
        action->setChecked(option.id == current);
        choices->addAction(action);
        // The current engine stays selectable although it may be in the used set. With A current
        // and A and B used, A and C can be chosen while B is greyed out.
        action->setEnabled(option.id == current || !usedEngineIDs_.contains(option.id));
        const std::string id = option.id;
        // Copied into the handler, so choosing an entry reads nothing from the card, which a
        // caller's menu may outlive.
        auto onSwitch = callbacks_.onSwitchEngine;
        connect(action, &QAction::triggered, menu, [onSwitch, id] {
            if (onSwitch) onSwitch(id);
        });
    }
    if (canRemove_) {
        menu->addSeparator();
        auto onRemove = callbacks_.onRemove;
        menu->addAction(QStringLiteral("移除此翻译"), menu, [onRemove] {
            if (onRemove) onRemove();
        });
    }
    return menu;
}

// Never null, but empty for a card that cannot be removed, so the caller has to check before
// opening it.
QMenu* SlotResultSection::buildContextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    if (canRemove_) {
        auto onRemove = callbacks_.onRemove;
        menu->addAction(QStringLiteral("移除此翻译"), menu, [onRemove] {
            if (onRemove) onRemove();
        });
    }
    return menu;
}

void SlotResultSection::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(this);
    if (menu->isEmpty()) {
        // A menu that is never opened is never closed either, so delete-on-close would not free
        // it.
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void SlotResultSection::updateHeader() {
    const bool interactive = viewModel_ && !viewModel_->engineOptions().empty();
    // The chevron marks the badge as a menu; an AI action's badge is a plain label.
    badge_->setText(qs(currentTitle()) + (interactive ? QStringLiteral(" ▾") : QString()));
    // Stays enabled even as a plain label, so it is not drawn greyed; a click then finds no menu.
    badge_->setEnabled(true);
    badge_->setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    toggle_->setIcon(icons::icon(collapsed_ ? icons::Symbol::expand : icons::Symbol::collapse));
    toggle_->setToolTip(collapsed_ ? QStringLiteral("展开") : QStringLiteral("折叠"));
}

// The header and the collapsed state come first because they work without a view model; everything
// after the check needs one.
void SlotResultSection::refresh() {
    updateHeader();
    content_->setVisible(!collapsed_);
    actions_->setVisible(!collapsed_);
    if (!viewModel_) return;

    const auto& status = viewModel_->status();
    const QString shown = LongTextWrap::labelMarkup(*textLabel_, qs(viewModel_->targetText()));
    const std::string& text = viewModel_->targetText();
    const bool failed = status.kind == Kind::failed;
    const bool streaming = status.kind == Kind::translating;
    // Progress, text and failure exclude one another. Translating with no text yet shows the
    // progress row, translating with some text shows it with the marker, and a failure shows its
    // message alone, even if part of the text had arrived. Any other status shows the text.
    progressRow_->setVisible(streaming && text.empty());
    textLabel_->setVisible(!failed && !(streaming && text.empty()));
    if (streaming && !text.empty()) {
        const QColor dim = colourFor(this, Level::secondary);
        // arg() applies to the marker's markup alone, so a "%1" inside the translation stays as it
        // is. HexArgb keeps the colour's alpha, which the default name format drops.
        textLabel_->setText(
            shown +
            QStringLiteral("<span style=\"color:%1\"> ▌</span>").arg(dim.name(QColor::HexArgb)));
    } else {
        textLabel_->setText(shown);
    }
    failureBox_->setVisible(failed);
    LongTextWrap::setText(*failureLabel_, qs(status.message));
    const auto& notice = viewModel_->notice();
    // Hides the parent line, not just the label, or the symbol would stay behind.
    noticeLabel_->parentWidget()->setVisible(notice.has_value());
    LongTextWrap::setText(*noticeLabel_, notice ? qs(*notice) : QString());
    // Depends on the text and not on the status, so a partial result can already be spoken or
    // copied while it streams.
    speakButton_->setEnabled(!text.empty());
    copyButton_->setEnabled(!text.empty());
    // Rows that appear, vanish or wrap change the height the card wants, so the surrounding layout
    // is told to ask again.
    updateGeometry();
}

QString SlotResultSection::shownText() const {
    if (!viewModel_) return {};
    // isVisibleTo(this) looks at hiding inside the card only, so the answer does not depend on the
    // card itself being on screen.
    if (failureBox_->isVisibleTo(this)) return failureLabel_->text();
    if (progressRow_->isVisibleTo(this)) return QStringLiteral("翻译中…");
    // Taken from the view model because the label holds markup; the streaming marker is added
    // again in plain form.
    QString plain = qs(viewModel_->targetText());
    if (viewModel_->status().kind == Kind::translating) plain += QStringLiteral(" ▌");
    return plain;
}

QString SlotResultSection::shownNotice() const {
    // Also empty while the card is collapsed, since the line sits inside the hidden content.
    return noticeLabel_->parentWidget()->isVisibleTo(this) ? noticeLabel_->text() : QString();
}

bool SlotResultSection::showsProgress() const {
    // False on a collapsed card even while a translation is running, for it reports the row and
    // not the status.
    return progressRow_->isVisibleTo(this);
}

} // namespace quillora::app
