/*
 * Builds the result card's widgets once, in the constructor, and afterwards only fills, shows and
 * hides them. Changes in the view model arrive as signals and run the refresh methods, which read
 * the current state anew; changes that can affect the size then go through remeasure() or
 * noteLayoutChange(), so the owner can follow. User input takes the other way: connectControls()
 * turns the signals of the child widgets into view model calls or into signals of the card.
 * showEvent() starts run_ and the dictionary look-up, hideEvent() and the destructor stop them.
 * The view model may be null, so code that reads it checks first.
 */
#include "app/UI/TranslationResultView/TranslationResultView.hpp"

#include "app/UI/Actions/ActionPalettePopup.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/MeasuredLabel.hpp"
#include "app/UI/Components/OpacityFade.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/TranslationResultView/LayoutRefresh.hpp"
#include "app/UI/TranslationResultView/ResultDictionarySection.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Models/LanguageNames.hpp"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora::app {

namespace {

// Expects a base font sized in points, since a font sized in pixels reports -1 here. A 10 pt base
// with 0.8 gives 8 pt.
QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: palette(midlight);");
    return line;
}

// "A · B" gives "B", and a title without the separator comes back whole. An empty title still
// splits into one empty part, so last() has something to return.
QString lastBadgePart(const std::string& title) {
    const QString text = QString::fromStdString(title);
    return text.split(QStringLiteral(" · ")).last();
}

} // namespace

TranslationResultView::TranslationResultView(TranslationViewModel* viewModel, Options options,
                                             QWidget* parent)
    : QFrame(parent), viewModel_(viewModel), options_(std::move(options)), run_(viewModel) {
    setObjectName("translationResultCard");
    setFixedWidth(maximumWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#translationResultCard { background: palette(base); border: 1px solid "
                  "palette(midlight); border-radius: 16px; }");
    // Without dictionary services lookup_ stays null and the show and hide handlers skip it.
    if (options_.dictionary)
        lookup_ = std::make_unique<TranslationDictionaryLookup>(viewModel, *options_.dictionary);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(divider(this));
    column->addWidget(buildBody());
    column->addWidget(divider(this));
    column->addWidget(buildStitchHint());
    // The AI button depends on the palette factory: without one showActionPalette() has nothing to
    // open.
    footer_ = new ResultFooter(
        {options_.offersContinueCapture, static_cast<bool>(options_.makeActionPalette)}, this);
    column->addWidget(footer_);

    // The body's scroll bar floats over the narrow card instead of taking its width.
    new OverlayScrollersTracker(this);

    // Uses footer_, dictionary_ and sourceRow_, so it has to come after the build steps above.
    connectControls();
    stitchTimer_.setSingleShot(true);
    stitchTimer_.setInterval(stitchHintMilliseconds);
    connect(&stitchTimer_, &QTimer::timeout, this, [this] { setStitchHintVisible(false); });
    connectViewModel();

    // The view model's signals report only later changes, so its present state is drawn once by
    // hand. The measuring comes last because it depends on which parts are visible.
    refreshSource();
    refreshStatus();
    refreshBadge();
    refreshNotice();
    refreshFooter();
    dictionary_->refresh();
    remeasure();
}

QWidget* TranslationResultView::buildBody() {
    // The content and the dictionary section scroll together once they outgrow the card.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("resultBody");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, so its text wraps inside the card and only the height
    // can outgrow it.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* bodyStack = new QWidget;
    bodyStack->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(bodyStack);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildContent());
    // Without settings the section starts expanded.
    dictionary_ = new ResultDictionarySection(
        viewModel_, options_.settings && options_.settings->dictionaryCardCollapsed(), bodyStack);
    stack->addWidget(dictionary_);
    // Takes up the spare height when the content is shorter than the minimum body height, so the
    // parts stay together at the top.
    stack->addStretch(1);
    // remeasure() measures this widget's layout, which holds both the content and the dictionary
    // section.
    content_ = bodyStack;
    scroll_->setWidget(bodyStack);
    scroll_->viewport()->setAutoFillBackground(false);
    return scroll_;
}

QWidget* TranslationResultView::buildStitchHint() {
    auto* hint = new QWidget(this);
    hint->setObjectName("stitchHint");
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(12, 6, 12, 0);
    row->setSpacing(5);
    auto* symbol = new QLabel(hint);
    symbol->setObjectName("stitchHintSymbol");
    // The icon is drawn as tall as a line of the hint's text beside it.
    const int side = QFontMetrics(scaled(font(), 0.8)).height();
    symbol->setPixmap(icons::icon(icons::Symbol::continueCapture).pixmap(side, side));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* text = new QLabel("长内容可继续框选，拼成一篇再译", hint);
    text->setObjectName("stitchHintText");
    text->setFont(scaled(font(), 0.8));
    tone::apply(text, tone::Tone::secondary);
    row->addWidget(text, 1, Qt::AlignVCenter);
    auto* opacity = new QGraphicsOpacityEffect(hint);
    // Starts transparent, so the first fade begins from nothing.
    opacity->setOpacity(0.0);
    hint->setGraphicsEffect(opacity);
    stitchFade_ = new OpacityFade(hint, [opacity](double value) { opacity->setOpacity(value); });
    // In the layout only while it shows.
    hint->setVisible(false);
    stitchHint_ = hint;
    return hint;
}

// Read from the effect and not from the wanted state, so that a fade started while another is
// under way begins at the opacity now on screen.
double TranslationResultView::stitchHintOpacity() const {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(stitchHint_->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void TranslationResultView::connectControls() {
    // The text is read at the moment of the click, so speaking and copying act on what has arrived
    // by then.
    connect(footer_, &ResultFooter::speakRequested, this,
            [this] { emit speakTargetRequested(shownTranslation()); });
    connect(footer_, &ResultFooter::copyRequested, this,
            [this] { emit copyRequested(shownTranslation()); });
    connect(footer_, &ResultFooter::compareRequested, this,
            &TranslationResultView::compareRequested);
    connect(footer_, &ResultFooter::captureRequested, this, [this] {
        // The user has followed the hint, so it goes away before the owner is told to start
        // capturing.
        setStitchHintVisible(false);
        emit continueCaptureRequested();
    });
    connect(footer_, &ResultFooter::actionsRequested, this, [this] { showActionPalette(); });
    connect(footer_, &ResultFooter::pinToggled, this, [this](bool pinned) {
        pinned_ = pinned;
        emit pinChanged(pinned);
    });
    connect(footer_, &ResultFooter::closeRequested, this, &TranslationResultView::closeRequested);
    connect(dictionary_, &ResultDictionarySection::collapsedChanged, this, [this](bool collapsed) {
        // The choice outlives the card only when there are settings to keep it in.
        if (options_.settings) options_.settings->setDictionaryCardCollapsed(collapsed);
        noteLayoutChange();
    });
    connect(sourceRow_, &ResultSourceRow::submitted, this,
            [this](const std::string& draft) { submitDraft(draft); });
    // The editor grows and shrinks while the user types, so an unsent draft changes the card's
    // height too.
    connect(sourceRow_, &ResultSourceRow::draftChanged, this, [this] { noteLayoutChange(); });
    connect(sourceRow_, &ResultSourceRow::speakRequested, this,
            &TranslationResultView::speakSourceRequested);
}

void TranslationResultView::connectViewModel() {
    if (!viewModel_) return;
    TranslationViewModel* vm = viewModel_;
    // Shared by text and status changes: both can swap the visible part of the translation area
    // and decide whether there is something to copy.
    const auto redrawAndReport = [this] {
        refreshStatus();
        refreshFooter();
        noteLayoutChange();
    };
    connect(vm, &TranslationViewModel::targetTextChanged, this, redrawAndReport);
    connect(vm, &TranslationViewModel::statusChanged, this, redrawAndReport);
    connect(vm, &TranslationViewModel::failedAdviceChanged, this, [this] { refreshStatus(); });
    // A new source text reaches further than a new translation: it also replaces the draft, the
    // language labels and the professional hint.
    connect(vm, &TranslationViewModel::sourceTextChanged, this, [this] {
        refreshSource();
        refreshStatus();
        refreshFooter();
        noteLayoutChange();
    });
    // The badge and the notice alone do not count as a layout change.
    connect(vm, &TranslationViewModel::engineLabelChanged, this, [this] { refreshBadge(); });
    connect(vm, &TranslationViewModel::currentEngineIDChanged, this, [this] { refreshBadge(); });
    connect(vm, &TranslationViewModel::noticeChanged, this, [this] {
        refreshNotice();
        // The notice takes up a line or more in the body. remeasure() emits layoutChanged() only
        // when the measured height really differs.
        remeasure();
    });
    // The text, the pending flag and the set-up flag each decide what the section shows, so each
    // can change its height.
    const auto dictionaryChanged = [this] {
        dictionary_->refresh();
        noteLayoutChange();
    };
    connect(vm, &TranslationViewModel::dictionaryTextChanged, this, dictionaryChanged);
    connect(vm, &TranslationViewModel::dictionaryPendingChanged, this, dictionaryChanged);
    connect(vm, &TranslationViewModel::dictionaryNeedsSetupChanged, this, dictionaryChanged);
    // A new source name only changes what the section displays, so no new measurement is asked
    // for.
    connect(vm, &TranslationViewModel::dictionarySourceChanged, this,
            [this] { dictionary_->refresh(); });
}

// A card can be destroyed without being hidden first, so both are stopped here as well. The
// look-up's stop() returns at once when it is not active, so a repeat after hideEvent() does no
// harm.
TranslationResultView::~TranslationResultView() {
    if (lookup_) lookup_->stop();
    run_.stop();
}

QWidget* TranslationResultView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto* title = new QLabel("翎澜 · 划词结果", header);
    title->setFont(scaled(font(), 0.9));
    tone::apply(title, tone::Tone::secondary);
    row->addWidget(title);
    row->addStretch(1);
    // The engine is shown by one of two widgets: this plain label when there are no engines to
    // choose from, or the button with a menu below. refreshBadge() picks one and hides the other.
    badgeText_ = new QLabel(header);
    badgeText_->setTextFormat(Qt::PlainText);
    badgeText_->setObjectName("engineLabel");
    badgeText_->setFont(scaled(font(), 0.9));
    row->addWidget(badgeText_);
    badge_ = new QToolButton(header);
    badge_->setObjectName("engineBadge");
    badge_->setAutoRaise(true);
    badge_->setPopupMode(QToolButton::InstantPopup);
    // Hides the style's own arrow, because refreshBadge() appends one to the text.
    badge_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    badge_->setFont(scaled(font(), 0.9));
    badge_->setToolTip("切换翻译引擎");
    // Empty for now; refreshBadge() fills it from the engine options.
    badge_->setMenu(new QMenu(badge_));
    row->addWidget(badge_);
    if (options_.offersFullWindow) {
        auto* expand = ResultFooter::iconButton(icons::Symbol::fullWindow,
                                                "切换为完整窗口（立即生效并记忆）", header);
        expand->setObjectName("fullWindowButton");
        expand->setAccessibleName("切换为完整窗口");
        connect(expand, &QToolButton::clicked, this,
                &TranslationResultView::switchToFullWindowRequested);
        row->addWidget(expand);
    }
    return header;
}

// Created without a parent; it gets one when buildBody() adds it to the body's layout.
QWidget* TranslationResultView::buildContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    sourceRow_ = new ResultSourceRow(content);
    column->addWidget(sourceRow_);
    column->addWidget(divider(content));
    column->addLayout(buildTranslationArea(content));

    notice_ = new QLabel(content);
    notice_->setTextFormat(Qt::PlainText);
    notice_->setObjectName("fallbackNotice");
    notice_->setWordWrap(true);
    notice_->setFont(scaled(font(), 0.8));
    tone::apply(notice_, tone::Tone::error);
    column->addWidget(notice_);
    column->addWidget(buildProfessionalHint(content));
    return content;
}

// Stacks the alternatives of the translation area: spinner, text, failure block and placeholder.
// All exist from the start, and refreshStatus() decides which one shows, so a change of state
// never rebuilds widgets.
QVBoxLayout* TranslationResultView::buildTranslationArea(QWidget* content) {
    auto* area = new QVBoxLayout;
    area->setSpacing(3);
    targetLanguage_ = new QLabel(content);
    targetLanguage_->setTextFormat(Qt::PlainText);
    targetLanguage_->setObjectName("targetLanguageLabel");
    targetLanguage_->setFont(scaled(font(), 0.8));
    tone::apply(targetLanguage_, tone::Tone::secondary);
    area->addWidget(targetLanguage_);

    spinnerRow_ = new QWidget(content);
    auto* spinner = new QHBoxLayout(spinnerRow_);
    spinner->setContentsMargins(0, 0, 0, 0);
    spinner->setSpacing(6);
    auto* busy = new QProgressBar(spinnerRow_);
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setFixedSize(16, 16);
    busy->setTextVisible(false);
    spinner->addWidget(busy);
    auto* translating = new QLabel("翻译中…", spinnerRow_);
    tone::apply(translating, tone::Tone::secondary);
    spinner->addWidget(translating);
    spinner->addStretch(1);
    area->addWidget(spinnerRow_);

    statusText_ = new MeasuredLabel(content);
    statusText_->setObjectName("translationText");
    statusText_->setWordWrap(true);
    // refreshStatus() passes markup, including the coloured cursor, so the label has to read it as
    // rich text.
    statusText_->setTextFormat(Qt::RichText);
    area->addWidget(statusText_);

    area->addWidget(buildFailureBlock(content));

    placeholder_ = new QLabel(content);
    placeholder_->setObjectName("emptyPlaceholder");
    placeholder_->setWordWrap(true);
    tone::apply(placeholder_, tone::Tone::secondary);
    // The text is set while building; refreshStatus() later only shows or hides the label.
    refreshPlaceholder();
    area->addWidget(placeholder_);
    return area;
}

QWidget* TranslationResultView::buildFailureBlock(QWidget* content) {
    failure_ = new QWidget(content);
    failure_->setObjectName("failureBlock");
    auto* failureColumn = new QVBoxLayout(failure_);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(6);
    // The message with its warning symbol, top-aligned to its first line.
    auto* messageLine = new QHBoxLayout;
    messageLine->setContentsMargins(0, 0, 0, 0);
    messageLine->setSpacing(5);
    failureSymbol_ = new QLabel(failure_);
    failureSymbol_->setObjectName("failureSymbol");
    messageLine->addWidget(failureSymbol_, 0, Qt::AlignTop);
    failureMessage_ = new QLabel(failure_);
    failureMessage_->setTextFormat(Qt::PlainText);
    failureMessage_->setObjectName("failureMessage");
    failureMessage_->setWordWrap(true);
    tone::apply(failureMessage_, tone::Tone::error);
    messageLine->addWidget(failureMessage_, 1);
    failureColumn->addLayout(messageLine);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Has no caption yet: refreshStatus() takes it from the advice and hides the button when there
    // is none.
    settings_ = new QPushButton(failure_);
    settings_->setObjectName("adviceButton");
    settings_->setFont(scaled(font(), 0.9));
    retry_ = new QPushButton("重试", failure_);
    retry_->setObjectName("retryButton");
    retry_->setFont(scaled(font(), 0.9));
    buttons->addWidget(settings_);
    buttons->addWidget(retry_);
    buttons->addStretch(1);
    failureColumn->addLayout(buttons);
    connect(settings_, &QPushButton::clicked, this, &TranslationResultView::openSettingsRequested);
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (viewModel_) viewModel_->retry();
    });
    return failure_;
}

QWidget* TranslationResultView::buildProfessionalHint(QWidget* content) {
    proHint_ = new QWidget(content);
    proHint_->setObjectName("professionalHint");
    auto* hint = new QHBoxLayout(proHint_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    auto* hintLabel = new QLabel("长文 / 正式文本，专业引擎效果更佳", proHint_);
    hintLabel->setObjectName("professionalHintText");
    hintLabel->setFont(scaled(font(), 0.8));
    tone::apply(hintLabel, tone::Tone::accent);
    hint->addWidget(hintLabel);
    hint->addStretch(1);
    auto* switchButton = new QPushButton("切专业重翻", proHint_);
    switchButton->setObjectName("switchToProfessional");
    switchButton->setFlat(true);
    switchButton->setCursor(Qt::PointingHandCursor);
    switchButton->setFont(scaled(font(), 0.8));
    switchButton->setStyleSheet("text-decoration: underline; border: none;");
    tone::apply(switchButton, tone::Tone::accent);
    hint->addWidget(switchButton);
    connect(switchButton, &QPushButton::clicked, this, [this] {
        // The callback is fetched at the click, so one set after the card was built works too. The
        // first pair of brackets gets it, the second runs it; an empty one is skipped.
        if (viewModel_ && viewModel_->onSwitchToPro()) viewModel_->onSwitchToPro()();
    });
    return proHint_;
}

// With settings the hint names the configured keys, or says that none are set when the user
// cleared them. Only a card without settings falls back to the default combination.
void TranslationResultView::refreshPlaceholder() {
    // The selection key as configured, which the user may have changed or cleared.
    const auto key =
        options_.settings
            ? options_.settings->hotkey(HotkeyAction::translateSelection)
            : std::optional<KeyCombo>(defaultHotkeyCombos().at(HotkeyAction::translateSelection));
    placeholder_->setText(
        key ? QStringLiteral("在上方输入原文，回车即翻；或在任意应用选中文字按 %1")
                  .arg(QString::fromStdString(key->displayString()))
            : QStringLiteral("在上方输入原文，回车即翻；划词翻译的快捷键未设置"));
}

std::string TranslationResultView::shownTranslation() const {
    // Without a source text there is no shown translation, even if the view model still holds an
    // old target text.
    if (!viewModel_ || viewModel_->sourceText().empty()) return {};
    // Also after a failure: what streamed before it is kept, and copy and speak act on it.
    return viewModel_->targetText();
}

// Starts from the view model's label and prefers the title of the option whose id is the current
// one. When no option matches, the label stays. Either way only the last part is used, so "A · B"
// shows as "B".
std::string TranslationResultView::currentEngineTitle() const {
    if (!viewModel_) return {};
    std::string title = viewModel_->engineLabel();
    for (const auto& option : viewModel_->engineOptions()) {
        if (option.id == viewModel_->currentEngineID()) {
            title = option.title;
            break;
        }
    }
    return lastBadgePart(title).toStdString();
}

int TranslationResultView::bodyHeight() const {
    // The visible height after clamping, which is less than the content's height once the body
    // scrolls.
    return scroll_->height();
}

void TranslationResultView::refreshSource() {
    if (!viewModel_) return;
    sourceRow_->setLanguageName(
        QString::fromStdString(LanguageNames::name(viewModel_->sourceLanguage())));
    // Replaces unsent edits when the text differs; an equal text leaves the editor untouched.
    sourceRow_->setDraft(viewModel_->sourceText());
    targetLanguage_->setText(QStringLiteral("译文 · ") + QString::fromStdString(LanguageNames::name(
                                                             viewModel_->targetLanguage())));
    proHint_->setVisible(viewModel_->suggestsProfessional() && !viewModel_->sourceText().empty());
}

// Exactly one state wins. With no source text only the placeholder shows. Otherwise a failure
// shows its block and hides any text that came before it; a running translation shows the spinner
// until the first text arrives; and any text after that replaces the spinner. With source "hello"
// and translating, an empty target gives the spinner, and "你" gives the text with a cursor.
void TranslationResultView::refreshStatus() {
    if (!viewModel_) return;
    const TranslationViewModel& vm = *viewModel_;
    const bool empty = vm.sourceText().empty();
    placeholder_->setVisible(empty);
    const auto& status = vm.status();
    const bool translating = status.kind == TranslationViewModel::Status::Kind::translating;
    spinnerRow_->setVisible(!empty && translating && vm.targetText().empty());
    const bool showsText = !empty && !status.isFailed() && !vm.targetText().empty();
    statusText_->setVisible(showsText);
    if (showsText) {
        QString html =
            LongTextWrap::labelMarkup(*statusText_, QString::fromStdString(vm.targetText()));
        if (translating) {
            // The cursor marks text still streaming in; it cannot be selected meanwhile.
            html += QStringLiteral("<span style=\"color: %1\"> ▌</span>")
                        .arg(tone::colour(tone::Tone::secondary, palette()).name());
            statusText_->setTextInteractionFlags(Qt::NoTextInteraction);
        } else {
            // The label is reused for the next translation, so selecting has to be switched on
            // again after streaming switched it off.
            statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        statusText_->setText(html);
    }
    failure_->setVisible(!empty && status.isFailed());
    if (status.isFailed()) {
        LongTextWrap::setText(*failureMessage_, QString::fromStdString(status.message));
        // Drawn now, in the colour of the current palette (light or dark).
        const int side = QFontMetrics(failureMessage_->font()).height();
        failureSymbol_->setPixmap(
            icons::tinted(icons::Symbol::warning, tone::colour(tone::Tone::error, palette()))
                .pixmap(QSize(side, side), devicePixelRatioF()));
        const auto& advice = vm.failedAdvice();
        // The button needs both an advice that leads to the settings and a caption for it. With
        // any other advice only the retry button remains.
        const bool settingsButton = advice &&
                                    advice->action == FriendlyErrorAdvice::Action::openSettings &&
                                    advice->actionTitle && !advice->actionTitle->empty();
        settings_->setVisible(settingsButton);
        if (settingsButton) settings_->setText(QString::fromStdString(*advice->actionTitle));
    }
}

void TranslationResultView::refreshBadge() {
    if (!viewModel_) return;
    const TranslationViewModel& vm = *viewModel_;
    // With no options a menu would be empty, so the engine is only named.
    if (vm.engineOptions().empty()) {
        badge_->setVisible(false);
        badgeText_->setVisible(true);
        badgeText_->setText(QString::fromStdString(vm.engineLabel()));
        return;
    }
    badgeText_->setVisible(false);
    badge_->setVisible(true);
    badge_->setText(QString::fromStdString(currentEngineTitle()) + QStringLiteral(" ▾"));
    QMenu* menu = badge_->menu();
    // The menu owns its actions, so clearing it deletes them together with their connections;
    // refilling on each refresh leaves no duplicates behind.
    menu->clear();
    for (const auto& option : vm.engineOptions()) {
        QAction* action = menu->addAction(QString::fromStdString(option.title));
        action->setData(QString::fromStdString(option.id));
        action->setCheckable(true);
        action->setChecked(option.id == vm.currentEngineID());
        // The id is captured by value: the loop's option is only a reference into the view model's
        // list, which may have changed by the time of the click.
        connect(action, &QAction::triggered, this, [this, id = option.id] {
            if (viewModel_) viewModel_->select(id);
        });
    }
}

void TranslationResultView::refreshNotice() {
    if (!viewModel_) return;
    const auto& notice = viewModel_->notice();
    // Without a notice the label is hidden, and a hidden label takes no space in the layout.
    notice_->setVisible(notice.has_value());
    if (notice) LongTextWrap::setText(*notice_, QString::fromStdString(*notice));
}

void TranslationResultView::refreshFooter() {
    // Uses the same text that speaking and copying will send, so an enabled button has something
    // to act on.
    footer_->setAvailability(!shownTranslation().empty(),
                             viewModel_ && !viewModel_->sourceText().empty());
}

void TranslationResultView::remeasure() {
    // Size changes deep inside reach the outer layouts only on a later layout pass; measure
    // now, from fresh layouts.
    invalidateLayouts(content_);
    QLayout* layout = content_->layout();
    // Applies the pending changes at once, so that the sizes read below already count widgets just
    // shown or hidden.
    layout->activate();
    // The full card width is right here because the body's own layout has no margins; the inner
    // margins belong to the content and are counted by its layout.
    const int width = maximumWidth;
    // Wrapped text needs more height the narrower it is, so the plain size hint serves only a
    // layout whose height does not depend on the width.
    const int measured = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                     : layout->totalSizeHint().height();
    // A short body is padded up to the minimum, one between the limits keeps its own height, and a
    // taller one stays at the maximum and scrolls.
    const int height = std::clamp(measured, minimumBodyHeight, maximumBodyHeight);
    scroll_->setFixedHeight(height);
    this->layout()->invalidate();
    // Compares the height before clamping: content that grows beyond the maximum is still
    // reported, although the scroll area keeps its size. The new value is stored before the
    // signal, so a receiver that causes another measurement does not set off the same report
    // again.
    if (measured != bodyContentHeight_) {
        bodyContentHeight_ = measured;
        emit layoutChanged();
    }
}

void TranslationResultView::noteLayoutChange() {
    remeasure();
    // Emitted even when the body's height is the same, since parts outside the body may have
    // changed. When the height did change, remeasure() has already emitted once, so receivers have
    // to cope with two signals for one change.
    emit layoutChanged();
}

void TranslationResultView::submitDraft(const std::string& draft) {
    if (!viewModel_) return;
    const std::string text = unicode::trimmed(draft);
    // Blank drafts and unchanged text are not sent. With source "hello", the draft " hello " trims
    // to the same text, so Return does nothing.
    if (text.empty() || text == viewModel_->sourceText()) return;
    viewModel_->retranslate(text);
}

void TranslationResultView::showActionPalette() {
    if (!options_.makeActionPalette) return;
    // The AI actions need a source text; this also covers a call that does not come from the
    // footer's button.
    if (!viewModel_ || viewModel_->sourceText().empty()) return;
    QToolButton* anchor = footer_->actionsButton();
    // The callback runs later, when the button may be gone; the weak pointer then reads as null
    // instead of pointing at a deleted widget.
    QPointer<QToolButton> weakAnchor(anchor);
    // The popup closes first, then the action runs (its result may replace this card).
    QWidget* palette = options_.makeActionPalette([this, weakAnchor](const AIAction& action) {
        closeActionPalette(weakAnchor);
        emit aiActionRequested(action);
    });
    presentActionPalette(palette, anchor);
}

void TranslationResultView::focusSourceEditor() {
    sourceRow_->editor()->setFocus(Qt::OtherFocusReason);
}

void TranslationResultView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    run_.start();
    // Every showing starts again what hiding stopped, and the look-up then asks anew for the
    // current source text.
    if (lookup_) lookup_->start();
    // The steps below belong to the first showing only: a card hidden and shown again neither
    // moves the focus nor brings the hint back.
    if (!shownOnce_) {
        shownOnce_ = true;
        // With nothing to translate yet, the user can type at once; otherwise the focus stays
        // where it is.
        if (viewModel_ && viewModel_->sourceText().empty()) focusSourceEditor();
        showStitchHintOnceIfNeeded();
    }
}

void TranslationResultView::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A hidden card needs no dictionary answer; stopping cancels the look-up and takes its loading
    // placeholder away.
    if (lookup_) lookup_->stop();
    run_.stop();
    // The timer still runs, so its timeout has not yet removed the hint. Stopping it keeps a late
    // timeout from acting on a hidden card, and the call below also ends the button's pulse.
    if (stitchTimer_.isActive()) {
        stitchTimer_.stop();
        setStitchHintVisible(false);
    }
}

void TranslationResultView::showStitchHintOnceIfNeeded() {
    // Without settings there is nowhere to remember that the hint was shown, so it is left out
    // rather than repeated on each card.
    if (!options_.offersContinueCapture || !options_.settings) return;
    if (options_.settings->ocrStitchHintShown()) return;
    // Remembered before it shows, so that a card closed at once still counts as shown.
    options_.settings->setOCRStitchHintShown(true);
    setStitchHintVisible(true);
    // The single-shot timer takes the hint away again when the user does not act on it.
    stitchTimer_.start();
}

void TranslationResultView::setStitchHintVisible(bool visible) {
    // Repeated requests end here. After a click on the capture button the hint is already on its
    // way out while the timer still runs, and the timeout's second request must not restart the
    // fade.
    if (visible == stitchHintVisible_) return;
    stitchHintVisible_ = visible;
    footer_->setCaptureHintActive(visible);
    if (visible) {
        // It takes its place at once and fades in there.
        stitchHint_->setVisible(true);
        // Starts from the present opacity: 0.0 the first time, but about 0.4 if a fade-out had got
        // that far, so the hint does not flicker.
        stitchFade_->start(stitchHintOpacity(), 1.0, stitchFadeInMilliseconds);
    } else {
        // It fades out where it stands, then gives its place back.
        stitchFade_->start(stitchHintOpacity(), 0.0, stitchFadeOutMilliseconds, [this] {
            // Runs when the fade has ended. Hiding the row earlier would drop it from the layout
            // and cut the fade short.
            stitchHint_->setVisible(false);
            // Only now does the card get shorter, so the owner hears of it a second time.
            noteLayoutChange();
        });
    }
    // The hint lies outside the scrolling body, so measuring the body does not notice it;
    // noteLayoutChange() emits regardless. On hiding, this first report comes while the row still
    // holds its place.
    noteLayoutChange();
}

} // namespace quillora::app
