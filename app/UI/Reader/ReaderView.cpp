/*
 * Assembles the reader window's widgets once, in the constructor, and then keeps them in step with
 * a view model it only borrows. Clicks, edits and menu choices go to the model or leave as
 * signals, while the model's change signals call the refresh functions, which read the current
 * state again and redraw their own part. The build functions fill the member pointers that the
 * refresh functions use without a null check, so building has to come before connecting and
 * refreshing. The phase decides which page of the stack shows and whether the header has its
 * toolbar.
 */
#include "app/UI/Reader/ReaderView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Reader/ReaderDocumentView.hpp"
#include "app/UI/Reader/ReaderInputView.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

using Phase = ReaderViewModel::Phase;
using icons::Symbol;

// The length is passed along because a string_view need not end in a null character; the bytes are
// read as UTF-8.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One line, shortened in the middle when the header is narrow.
class TitleLabel final : public QLabel {
public:
    explicit TitleLabel(QWidget* parent) : QLabel(parent) {
        // A document's own title: never taken for markup, here or in the tooltip.
        setTextFormat(Qt::PlainText);
        // With the Ignored policy the layout disregards the width hint, so a long title cannot
        // push the window wider. The label takes whatever the header has left, down to the minimum
        // of 60 pixels set below.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(60);
    }
    // Keeps two versions: the whole text for fullText(), and the excerpt that the label, the
    // tooltip and the width hint work from. Eliding runs last because it reads the excerpt.
    void setFullText(const QString& text) {
        full_ = text;
        // A title is one line: its start is all that can show, here and in the tooltip.
        shown_ = LongTextWrap::excerpt(text);
        // The tooltip is deliberately rich text, so that it wraps while pre-wrap keeps the title's
        // own spacing. The title therefore has to be escaped before it goes into the paragraph. An
        // empty title clears the tooltip instead of leaving an empty paragraph.
        setToolTip(text.isEmpty() ? QString()
                                  : QStringLiteral("<p style=\"white-space: pre-wrap\">%1</p>")
                                        .arg(shown_.toHtmlEscaped()));
        elide();
    }
    const QString& fullText() const { return full_; }
    // Measures the excerpt, not the text on display. QLabel's own width hint would follow the
    // elided text and shrink along with it.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(shown_) + 4, QLabel::sizeHint().height()};
    }

protected:
    // The cut depends on the width, so it is worked out again at each resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Starts from the stored excerpt each time, never from text(). Eliding the displayed text
    // again would lose letters for good, and they would not come back when the header widens.
    void elide() { setText(fontMetrics().elidedText(shown_, Qt::ElideMiddle, width())); }
    QString full_;
    QString shown_;
};

// The parent owns the button. The object name identifies it for lookups and style sheets, while
// the tooltip carries the wording, since the button shows only its icon.
QToolButton* iconButton(QWidget* parent, Symbol symbol, const QString& tip, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(icons::icon(symbol));
    button->setIconSize({16, 16});
    button->setToolTip(tip);
    return button;
}

// A menu button labelled with its current choice and a small chevron after it.
QToolButton* menuButton(QWidget* parent, const QString& tip, const QString& name, QMenu* menu) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setIcon(icons::icon(Symbol::expand));
    button->setIconSize({8, 8});
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A button with text beside its icon puts the icon first. Reversing the direction moves the
    // chevron behind the caption.
    button->setLayoutDirection(Qt::RightToLeft);
    // Instant popup opens the menu on a press anywhere on the button, so the button needs no
    // clicked handler of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    // Qt would draw its own menu arrow as well; hiding it leaves the chevron icon as the single
    // sign of a menu.
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    QFont caption = button->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    button->setFont(caption);
    // setMenu() does not take ownership. The menu lives as long as the parent its creator gave it,
    // which for both callers is the toolbar.
    button->setMenu(menu);
    return button;
}

} // namespace

// Builds the header, banner and pages from top to bottom, then connects the signals, then draws
// the first state. Handlers such as refreshHeader() touch widgets from several build functions, so
// none may run before all of them exist.
ReaderView::ReaderView(ReaderViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("readerView"));
    setMinimumSize(620, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(auxstyle::divider(this));
    layout->addWidget(buildBanner());

    pages_ = new QStackedWidget(this);
    input_ = new ReaderInputView(pages_);
    pages_->addWidget(input_);
    // The busy page has no member pointer; refreshPhase() selects it by index 1. It must stay the
    // second page added, or that index has to change with it.
    pages_->addWidget(buildBusyPage());
    document_ = new ReaderDocumentView(viewModel_, pages_);
    pages_->addWidget(document_);
    layout->addWidget(pages_, 1);

    ReaderViewModel* model = &viewModel_;
    // The next two connections tie the draft to the model in both directions: edits are stored as
    // the model's input, and input changed elsewhere is put back into the editor.
    connect(input_, &ReaderInputView::draftEdited, model,
            [model](const QString& text) { model->setInput(text.toStdString()); });
    connect(model, &ReaderViewModel::inputChanged, input_,
            [this] { input_->setDraft(QString::fromStdString(viewModel_.input())); });
    connect(input_, &ReaderInputView::submitRequested, model, &ReaderViewModel::submitInput);
    connect(input_, &ReaderInputView::openFileRequested, model, &ReaderViewModel::importDocument);
    connect(document_, &ReaderDocumentView::copyRequested, this, &ReaderView::copyRequested);

    connect(model, &ReaderViewModel::phaseChanged, this, &ReaderView::refreshPhase);
    connect(model, &ReaderViewModel::busyMessageChanged, this,
            [this] { LongTextWrap::setText(*busyMessage_, qs(viewModel_.busyMessage())); });
    connect(model, &ReaderViewModel::bannerChanged, this, &ReaderView::refreshBanner);
    // All of these lead to the same full header refresh, which is simpler than tracking which
    // control depends on which signal. The braced list needs one common signal type, so a signal
    // with other parameters has to be connected separately.
    for (auto signal : {&ReaderViewModel::rowsChanged, &ReaderViewModel::titleChanged,
                        &ReaderViewModel::sourceURLChanged, &ReaderViewModel::isRunningChanged,
                        &ReaderViewModel::privacyModeActiveChanged,
                        &ReaderViewModel::documentSourceChanged, &ReaderViewModel::layoutChanged})
        connect(model, signal, this, &ReaderView::refreshHeader);
    connect(model, &ReaderViewModel::rowChanged, this, &ReaderView::refreshHeader);
    connect(model, &ReaderViewModel::engineOptionsChanged, this, &ReaderView::refreshEngineMenu);
    connect(model, &ReaderViewModel::engineIDChanged, this, &ReaderView::refreshEngineMenu);
    connect(model, &ReaderViewModel::targetLanguageChanged, this, &ReaderView::refreshLanguageMenu);
    // The document source also feeds the header refresh above. It matters here because subtitle
    // documents get additional export entries.
    connect(model, &ReaderViewModel::documentSourceChanged, this, &ReaderView::refreshExportMenu);

    // The signals report only later changes, so whatever the model already holds is drawn by hand
    // here. refreshPhase() ends in refreshHeader(), which is why the header has no call of its
    // own.
    input_->setDraft(QString::fromStdString(viewModel_.input()));
    LongTextWrap::setText(*busyMessage_, qs(viewModel_.busyMessage()));
    refreshEngineMenu();
    refreshLanguageMenu();
    refreshExportMenu();
    refreshBanner();
    refreshPhase();
}

// Creates every control the header can ever show, whatever the phase. Nothing is added or removed
// later; refreshHeader() only shows, hides, enables or relabels them.
QWidget* ReaderView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("readerHeader"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    newDocument_ =
        iconButton(header, Symbol::newDocument, QStringLiteral("新文档（粘贴新长文或网址）"),
                   QStringLiteral("readerNewDocument"));
    connect(newDocument_, &QToolButton::clicked, &viewModel_, &ReaderViewModel::reset);
    layout->addWidget(newDocument_);
    // The member is a plain QLabel pointer because TitleLabel is local to this source file.
    // refreshHeader() casts it back statically, so nothing but a TitleLabel may be stored here.
    title_ = new TitleLabel(header);
    title_->setObjectName(QStringLiteral("readerTitle"));
    QFont headline = title_->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title_->setFont(headline);
    // The stretch gives the title all the spare width, while the toolbar keeps the size it asks
    // for.
    layout->addWidget(title_, 1);

    toolbar_ = new QWidget(header);
    toolbar_->setObjectName(QStringLiteral("readerToolbar"));
    auto* tools = new QHBoxLayout(toolbar_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(12);

    privacyBadge_ = new QWidget(toolbar_);
    privacyBadge_->setObjectName(QStringLiteral("readerPrivacyBadge"));
    privacyBadge_->setToolTip(QStringLiteral("隐私模式：仅本地引擎，文档不离开本机"));
    auto* badge = new QHBoxLayout(privacyBadge_);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(3);
    auto* lock = new QLabel(privacyBadge_);
    // Drawn for the window's pixel ratio so that the small symbol stays sharp on high-density
    // screens.
    lock->setPixmap(
        auxstyle::symbolPixmap(Symbol::privacy, 12, auxstyle::green(), devicePixelRatioF()));
    badge->addWidget(lock);
    auto* badgeText = new QLabel(QStringLiteral("本机处理 · 零上传"), privacyBadge_);
    QFont caption = badgeText->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    badgeText->setFont(caption);
    tone::apply(badgeText, tone::Tone::success);
    badge->addWidget(badgeText);
    tools->addWidget(privacyBadge_);

    progress_ = new QLabel(toolbar_);
    progress_->setTextFormat(Qt::PlainText);
    progress_->setObjectName(QStringLiteral("readerProgress"));
    progress_->setToolTip(QStringLiteral("已完成段落 / 总段落"));
    // Starts from the badge's reduced caption font. Fixed-width digits keep the counter from
    // jittering as the numbers change, and the style hint steers Qt to another fixed-width font if
    // the named family is absent.
    QFont digits = caption;
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    progress_->setFont(digits);
    tone::apply(progress_, tone::Tone::secondary);
    tools->addWidget(progress_);

    pause_ = iconButton(toolbar_, Symbol::pauseRun,
                        QStringLiteral("暂停（已翻段落保留；用「重试未完成」继续）"),
                        QStringLiteral("readerPause"));
    connect(pause_, &QToolButton::clicked, &viewModel_, &ReaderViewModel::cancelTranslation);
    tools->addWidget(pause_);
    retry_ = iconButton(toolbar_, Symbol::retryUnfinished,
                        QStringLiteral("继续 / 重试未完成的段落（已翻段落按缓存即时回显）"),
                        QStringLiteral("readerRetryUnfinished"));
    connect(retry_, &QToolButton::clicked, &viewModel_, &ReaderViewModel::retryFailed);
    tools->addWidget(retry_);

    engineMenu_ = new QMenu(toolbar_);
    engineMenu_->setObjectName(QStringLiteral("readerEngineMenu"));
    engineButton_ =
        menuButton(toolbar_, QStringLiteral("翻译引擎（切换后整篇重译；已翻段落按缓存即时回显）"),
                   QStringLiteral("readerEngine"), engineMenu_);
    tools->addWidget(engineButton_);
    languageMenu_ = new QMenu(toolbar_);
    languageMenu_->setObjectName(QStringLiteral("readerLanguageMenu"));
    languageButton_ = menuButton(toolbar_, QStringLiteral("目标语言"),
                                 QStringLiteral("readerLanguage"), languageMenu_);
    tools->addWidget(languageButton_);

    // The labels are empty because each segment gets an icon and a tooltip below; the three
    // strings only set the number of segments.
    layoutPicker_ = new SegmentedControl({QString(), QString(), QString()}, toolbar_);
    layoutPicker_->setObjectName(QStringLiteral("readerLayoutPicker"));
    layoutPicker_->setToolTip(QStringLiteral("布局：上下 / 左右 / 仅译文"));
    // The order here must match allReaderLayouts. The segment's index is used to look up the
    // layout when one is chosen, and refreshHeader() turns the layout back into an index the same
    // way.
    const std::array<std::pair<Symbol, QString>, 3> segments = {{
        {Symbol::layoutStacked, QStringLiteral("上下对照")},
        {Symbol::layoutSideBySide, QStringLiteral("左右对照")},
        {Symbol::layoutTranslationOnly, QStringLiteral("仅译文")},
    }};
    // The checked-state rule is appended to the segment's existing style sheet, because
    // setStyleSheet() replaces the old one and would drop the control's own look.
    for (int i = 0; i < 3; ++i) {
        QToolButton* segment = layoutPicker_->segment(i);
        segment->setIcon(icons::icon(segments[static_cast<std::size_t>(i)].first));
        // A symbol, not a word: the chosen one is drawn in the highlight colour on a light
        // face, as checked symbols are elsewhere.
        segment->setStyleSheet(segment->styleSheet() +
                               QStringLiteral("QToolButton:checked { background: palette(base);"
                                              " color: palette(highlight); }"));
        segment->setIconSize({16, 16});
        segment->setToolButtonStyle(Qt::ToolButtonIconOnly);
        segment->setToolTip(segments[static_cast<std::size_t>(i)].second);
    }
    connect(layoutPicker_, &SegmentedControl::chosen, &viewModel_, [this](int index) {
        viewModel_.setLayout(allReaderLayouts[static_cast<std::size_t>(index)]);
    });
    tools->addWidget(layoutPicker_);

    auto* smaller = iconButton(toolbar_, Symbol::fontSmaller, QStringLiteral("缩小字号"),
                               QStringLiteral("readerFontSmaller"));
    auto* larger = iconButton(toolbar_, Symbol::fontLarger, QStringLiteral("放大字号"),
                              QStringLiteral("readerFontLarger"));
    // One point per click, held at 11 at the bottom and 20 at the top. From 15 the smaller button
    // gives 14; at 11 it computes max(10, 11) and stays at 11, just as the larger one at 20
    // computes min(21, 20) and stays at 20.
    connect(smaller, &QToolButton::clicked, &viewModel_,
            [this] { viewModel_.setFontSize(std::max(viewModel_.fontSize() - 1, 11.0)); });
    connect(larger, &QToolButton::clicked, &viewModel_,
            [this] { viewModel_.setFontSize(std::min(viewModel_.fontSize() + 1, 20.0)); });
    auto* fontBox = new QHBoxLayout;
    fontBox->setSpacing(6);
    fontBox->addWidget(smaller);
    fontBox->addWidget(larger);
    tools->addLayout(fontBox);

    exportMenu_ = new QMenu(toolbar_);
    exportMenu_->setObjectName(QStringLiteral("readerExportMenu"));
    exportButton_ =
        iconButton(toolbar_, Symbol::exportFile, QStringLiteral("导出（仅译文 / 双语对照）"),
                   QStringLiteral("readerExport"));
    exportButton_->setPopupMode(QToolButton::InstantPopup);
    exportButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    exportButton_->setMenu(exportMenu_);
    // Builds the entries again just before the menu opens, in addition to the refresh when the
    // document source changes, so the list matches the source at that moment.
    connect(exportMenu_, &QMenu::aboutToShow, this, &ReaderView::refreshExportMenu);
    tools->addWidget(exportButton_);

    auto* again = iconButton(toolbar_, Symbol::retranslate, QStringLiteral("重新翻译整篇"),
                             QStringLiteral("readerRetranslateAll"));
    connect(again, &QToolButton::clicked, &viewModel_,
            [this] { viewModel_.startTranslation(std::nullopt, true, std::nullopt); });
    tools->addWidget(again);
    layout->addWidget(toolbar_);
    return header;
}

QWidget* ReaderView::buildBanner() {
    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("readerBanner"));
    // A faint wash of the warning colour. The HexArgb form below is needed because the default
    // colour name leaves out the alpha, which would paint the banner solid orange.
    QColor tint = auxstyle::orange();
    tint.setAlphaF(0.12);
    // The rule is tied to the object name so that the labels and buttons inside do not pick up the
    // background too. Renaming the frame means changing the selector as well.
    banner_->setStyleSheet(
        QStringLiteral("#readerBanner { background: %1; }").arg(tint.name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(banner_);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    auto* sign = new QLabel(banner_);
    sign->setPixmap(
        auxstyle::symbolPixmap(Symbol::warning, 14, auxstyle::orange(), devicePixelRatioF()));
    layout->addWidget(sign, 0, Qt::AlignVCenter);
    bannerMessage_ = new QLabel(banner_);
    bannerMessage_->setObjectName(QStringLiteral("readerBannerMessage"));
    bannerMessage_->setWordWrap(true);
    bannerMessage_->setTextFormat(Qt::PlainText);
    QFont caption = bannerMessage_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    bannerMessage_->setFont(caption);
    // Caps the wrapped message at two lines plus 2 pixels of slack: with a line spacing of 16 that
    // is 34 pixels. The metrics come from the reduced caption font, so the cap must follow any
    // change to that font.
    bannerMessage_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2 + 2);
    layout->addWidget(bannerMessage_, 1);
    bannerSettings_ = new QPushButton(QStringLiteral("打开设置"), banner_);
    bannerSettings_->setObjectName(QStringLiteral("readerBannerSettings"));
    bannerSettings_->setFont(caption);
    connect(bannerSettings_, &QPushButton::clicked, &viewModel_, &ReaderViewModel::openSettings);
    layout->addWidget(bannerSettings_);
    auto* close = iconButton(banner_, Symbol::close, QStringLiteral("关闭提示"),
                             QStringLiteral("readerBannerClose"));
    close->setIconSize({10, 10});
    // Closing clears the banner in the model and does not hide the frame directly. refreshBanner()
    // is the one place that sets the frame's visibility, so view and model cannot disagree.
    connect(close, &QToolButton::clicked, &viewModel_,
            [this] { viewModel_.setBanner(std::nullopt); });
    layout->addWidget(close);
    return banner_;
}

// The page starts as a child of the view and is reparented when the constructor adds it to the
// stack.
QWidget* ReaderView::buildBusyPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("readerBusy"));
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* spinner = new QProgressBar(page);
    // An empty range of 0 to 0 makes the bar show endless activity, as there is no percentage to
    // report while loading.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 8);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    busyMessage_ = new QLabel(page);
    busyMessage_->setTextFormat(Qt::PlainText);
    busyMessage_->setObjectName(QStringLiteral("readerBusyMessage"));
    tone::apply(busyMessage_, tone::Tone::secondary);
    layout->addWidget(busyMessage_, 0, Qt::AlignHCenter);
    auto* cancel = new QPushButton(QStringLiteral("取消"), page);
    cancel->setObjectName(QStringLiteral("readerCancelLoad"));
    // Cancelling a load uses the same model call as the new-document button.
    connect(cancel, &QPushButton::clicked, &viewModel_, &ReaderViewModel::reset);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Tries the sources in order: the generic title outside reading, then the document's title, then
// the host of its address, then the generic title again. An address without a host, such as that
// of a local file, falls through to the last.
QString ReaderView::headerTitle() const {
    if (viewModel_.phase() != Phase::reading) return QStringLiteral("对照阅读");
    if (viewModel_.title()) return QString::fromStdString(*viewModel_.title());
    if (viewModel_.sourceURL()) {
        const QUrl url(QString::fromStdString(*viewModel_.sourceURL()));
        // The fully encoded form shows an international host name in its ASCII spelling.
        if (!url.host().isEmpty()) return url.host(QUrl::FullyEncoded);
    }
    return QStringLiteral("对照阅读");
}

// Shows the page for the phase, then refreshes the header, whose title, toolbar and new-document
// button depend on the phase as well. A new phase needs a case here, since without one the
// previous page would stay up.
void ReaderView::refreshPhase() {
    switch (viewModel_.phase()) {
    case Phase::empty:
        pages_->setCurrentWidget(input_);
        // Puts the cursor in the editor, so text can be typed or pasted straight away.
        input_->focusEditor();
        break;
    case Phase::fetching:
        pages_->setCurrentIndex(1);
        break;
    case Phase::reading:
        pages_->setCurrentWidget(document_);
        break;
    }
    refreshHeader();
}

void ReaderView::refreshHeader() {
    const bool reading = viewModel_.phase() == Phase::reading;
    newDocument_->setVisible(reading);
    toolbar_->setVisible(reading);
    static_cast<TitleLabel*>(title_)->setFullText(headerTitle());
    // Outside reading the toolbar is hidden, so its controls are left as they were. They catch up
    // when the phase turns to reading, because refreshPhase() comes through here again.
    if (!reading) return;
    // The badge needs both an actual document source and active privacy mode; the mode alone does
    // not show it.
    privacyBadge_->setVisible(viewModel_.documentSource().kind != DocumentSource::Kind::none &&
                              viewModel_.privacyModeActive());
    const auto progress = viewModel_.progress();
    // The counter shows only while something is left to do: 3 of 10 is visible, 10 of 10 is
    // hidden, and so is 0 of 0, where there are no segments to count.
    progress_->setVisible(progress.total >= 1 && progress.done < progress.total);
    progress_->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    pause_->setVisible(viewModel_.isRunning());
    retry_->setVisible(viewModel_.hasRecoverableRows());
    exportButton_->setEnabled(viewModel_.canExport());
    const auto& layouts = allReaderLayouts;
    // Turns the layout into its position in allReaderLayouts, so the picker also follows a layout
    // that was set somewhere other than the picker.
    const auto chosen = std::find(layouts.begin(), layouts.end(), viewModel_.layout());
    layoutPicker_->setCurrent(static_cast<int>(chosen - layouts.begin()));
}

void ReaderView::refreshBanner() {
    const auto& banner = viewModel_.banner();
    // Visibility is set before the early return, so a cleared banner disappears. The message and
    // the settings button are touched only when there is a banner to read.
    banner_->setVisible(banner.has_value());
    if (!banner) return;
    LongTextWrap::setText(*bannerMessage_, qs(banner->message));
    bannerSettings_->setVisible(banner->showsSettings);
}

// Rebuilds the whole menu and the button's caption from the model. It serves both a changed list
// of engines and a changed choice, so the tick and the caption move together.
void ReaderView::refreshEngineMenu() {
    engineButton_->setText(QString::fromStdString(viewModel_.currentEngineTitle()));
    engineMenu_->clear();
    // An action group is exclusive by default, which makes the checkable entries behave like radio
    // buttons.
    auto* group = new QActionGroup(engineMenu_);
    for (const auto& option : viewModel_.engineOptions()) {
        QAction* action = engineMenu_->addAction(QString::fromStdString(option.title));
        action->setCheckable(true);
        action->setChecked(option.id == viewModel_.engineID());
        action->setActionGroup(group);
        // The handler runs long after this loop has ended, so it needs its own copy of the id and
        // not a reference to the loop variable.
        const std::string id = option.id;
        // triggered is emitted when the user activates an entry, not by setChecked(). Ticking the
        // current engine during a rebuild therefore does not select it again.
        connect(action, &QAction::triggered, &viewModel_,
                [this, id] { viewModel_.selectEngine(id); });
    }
}

void ReaderView::refreshLanguageMenu() {
    const std::string& code = viewModel_.targetLanguage();
    // Starts as the bare code and is replaced by the name once the loop finds a match. With \"ja\"
    // the button reads 日语; a code missing from the table, such as \"it\", stays visible as it is
    // and no entry is ticked.
    QString label = QString::fromStdString(code);
    languageMenu_->clear();
    auto* group = new QActionGroup(languageMenu_);
    for (const Language& language : languages) {
        QAction* action = languageMenu_->addAction(qs(language.name));
        action->setCheckable(true);
        action->setChecked(language.code == code);
        action->setActionGroup(group);
        if (language.code == code) label = qs(language.name);
        // Copied into a string for the handler to keep, since the table holds only views.
        const std::string chosen(language.code);
        connect(action, &QAction::triggered, &viewModel_,
                [this, chosen] { viewModel_.selectTargetLanguage(chosen); });
    }
    languageButton_->setText(label);
}

void ReaderView::refreshExportMenu() {
    exportMenu_->clear();
    const QIcon file = icons::icon(Symbol::exportFile);
    // Adds one entry that emits its choice. The outer lambda may capture by reference because it
    // is used only within this call; the inner one copies the choice, as it runs when the entry is
    // clicked.
    auto entry = [&](const QString& title, Export choice, const QIcon& icon) {
        QAction* action = exportMenu_->addAction(icon, title);
        connect(action, &QAction::triggered, this,
                [this, choice] { emit exportRequested(choice); });
    };
    entry(QStringLiteral("导出双语 Markdown…"), Export::markdownBilingual, file);
    entry(QStringLiteral("导出仅译文 Markdown…"), Export::markdownTranslation, file);
    exportMenu_->addSeparator();
    // Subtitle exports are offered only for a document that came from subtitles. Their separator
    // is added inside the branch, so other documents do not get two in a row.
    if (viewModel_.documentSource().kind == DocumentSource::Kind::subtitle) {
        entry(QStringLiteral("导出译文字幕…"), Export::subtitleTranslation, file);
        entry(QStringLiteral("导出双语字幕…"), Export::subtitleBilingual, file);
        exportMenu_->addSeparator();
    }
    entry(QStringLiteral("导出双语 PDF（重排新文档）…"), Export::pdfBilingual, file);
    entry(QStringLiteral("导出仅译文 PDF（重排新文档）…"), Export::pdfTranslation, file);
    entry(QStringLiteral("导出双语 TXT…"), Export::textBilingual, file);
    entry(QStringLiteral("导出仅译文 TXT…"), Export::textTranslation, file);
    exportMenu_->addSeparator();
    // Copying goes out through the same signal as the file exports, so the receiver has to tell it
    // apart by its choice value.
    entry(QStringLiteral("复制双语 Markdown"), Export::copyMarkdown, icons::icon(Symbol::copy));
}

} // namespace quillora::app
