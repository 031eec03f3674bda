/*
 * Runs the translator's whole view: an input editor with its tools and languages, above a column
 * of result cards. Text comes from typing, the bridge or a screenshot; translate() turns it into
 * one slot per configured engine. Changes to the slots go through setSlots(), which has
 * rebuildColumn() match the cards to the slots by id. Layout events then queue a measurement, and
 * the view asks its window for a new height by signal. Requests such as copying, speaking or
 * opening settings also leave as signals, while models and engine lists come in through hooks_.
 */
#include "app/UI/Main/MainTranslateView.hpp"

#include "app/UI/Components/GlassSurface.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/OutsideTextEdit.hpp"
#include "app/UI/Main/DictionaryCard.hpp"
#include "app/UI/Main/MainHeaderBar.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Main/SlotResultSection.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"

#include <QActionGroup>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace quillora::app {

using namespace mainview;

namespace {

// Trims through QString so that Unicode white space is removed too, not just the ASCII kind.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The input editor: Return translates, Shift-Return (and every other key) edits.
class InputEditor final : public OutsideTextEdit {
public:
    // The callback goes through the constructor because the editor knows nothing of the view;
    // without one, Return is swallowed and does nothing.
    InputEditor(std::function<void()> onReturn, QWidget* parent)
        : OutsideTextEdit(parent), onReturn_(std::move(onReturn)) {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setPlaceholderText(QStringLiteral("输入或粘贴文本…"));
        // Tab leaves the editor for the next control instead of typing a tab character.
        setTabChangesFocus(true);
        document()->setDocumentMargin(3);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Key_Enter is the keypad's key. Only Shift is tested below, so Return with Ctrl or Alt
        // translates as well.
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
            event->accept();
            if (onReturn_) onReturn_();
            return;
        }
        if (isReturn) {
            // A plain line break, not the editor's soft line separator, so the text reads the
            // same everywhere it goes.
            textCursor().insertText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

private:
    std::function<void()> onReturn_;
};

// The whole view sits on the text background, clipped to a rounded rectangle with a hairline.
class RoundedBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The 0.5 wide pen is centred on the path, so the path is inset by half of that. With a
        // width of 400 it runs from 0.25 to 399.75, and the line covers 0 to 0.5 and 399.5 to 400,
        // inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 18, 18);
        painter.fillPath(path, palette().color(QPalette::Base));
        QPen pen(palette().color(QPalette::Mid));
        pen.setWidthF(0.5);
        painter.setPen(pen);
        painter.drawPath(path);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    setForeground(line, lineColour(parent));
    return line;
}

} // namespace

// The table's order is the order in the language menus. It is static, so the returned reference
// stays valid for the rest of the program.
const std::vector<std::pair<std::string, std::string>>& MainTranslateView::languages() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"auto", "自动检测"}, {"zh-Hans", "简体中文"}, {"zh-Hant", "繁体中文"}, {"en", "英语"},
        {"ja", "日语"},       {"ko", "韩语"},          {"fr", "法语"},          {"de", "德语"},
        {"es", "西班牙语"},   {"ru", "俄语"},
    };
    return table;
}

// A code outside the table is returned as it is, so a stored language the menus don't offer still
// gets a label: "ja" gives 日语, while "it" gives "it".
std::string MainTranslateView::name(const std::string& code) {
    for (const auto& [c, n] : languages())
        if (c == code) return n;
    return code;
}

// The languages are copied from the settings once, here. From then on source_ and target_ lead,
// and the settings are written back only when a translation or an action starts.
MainTranslateView::MainTranslateView(AppSettings& settings, MainInputBridge* bridge, Hooks hooks,
                                     QWidget* parent)
    : QWidget(parent), settings_(settings), bridge_(bridge), hooks_(std::move(hooks)),
      source_(settings.sourceLanguage()), target_(settings.targetLanguage()) {
    setObjectName(QStringLiteral("mainTranslateView"));
    setMinimumSize(400, 360);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new RoundedBackground(this);
    outer->addWidget(background);
    auto* layout = new QVBoxLayout(background);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The callbacks are matched by position, in the order of the struct's fields. All but the
    // first have the same type, so a swapped pair would still compile and wire a button to the
    // wrong request.
    header_ = new MainHeaderBar(MainHeaderBar::Callbacks{
                                    [this] { return pinned_; },
                                    [this] {
                                        // The flag flips before the signal, so listeners get the
                                        // new value, and the header's refresh() after this call
                                        // reads the same one.
                                        pinned_ = !pinned_;
                                        emit pinChanged(pinned_);
                                    },
                                    [this] { emit switchToCompactRequested(currentSlotText()); },
                                    [this] { emit openHistoryRequested(); },
                                    [this] { emit openModelMarketRequested(); },
                                    [this] { emit openSettingsRequested(); },
                                    [this] { emit closeRequested(); },
                                },
                                background);
    layout->addWidget(header_);
    layout->addWidget(divider(background));
    buildInputBlock(layout);
    layout->addWidget(divider(background));
    buildResultArea(layout);

    // Window-wide keys; the shortcut context keeps them to this window, so another window of
    // the program that has the focus (a recorder, a selector) never triggers them.
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    // Goes through the button, so the key and the mouse share one path and one condition: no
    // palette while the input is blank.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), [this] {
        if (actionsButton_->isEnabled()) actionsButton_->click();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), [this] { swapLanguages(); });
    // Escape closes the window, once an open list or menu of it has closed.
    escape::closeShortcut(this, Qt::WidgetWithChildrenShortcut, [this] { emit closeRequested(); });

    if (bridge_)
        connect(bridge_, &MainInputBridge::pendingTextChanged, this,
                &MainTranslateView::consumePendingText);

    // These calls fill in what depends on state and reach into the widgets built above, so they
    // have to stay behind both build calls. rebuildColumn() starts with no slots and therefore
    // shows the empty state.
    updateToolRow();
    updateLanguageRow();
    updateInputHeight();
    rebuildColumn();
}

// Deleting a frame deletes the card inside it. If this were left to the QWidget destructor, the
// cards would go only after the member slots_ had let go of its models.
MainTranslateView::~MainTranslateView() {
    // Cards go before the models they show.
    for (auto& [id, card] : cards_)
        delete card.frame;
    cards_.clear();
}

void MainTranslateView::buildInputBlock(QVBoxLayout* layout) {
    auto* block = new QWidget(layout->parentWidget());
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(10, 10, 10, 10);
    blockLayout->setSpacing(8);
    blockLayout->addWidget(buildEditor(block));
    blockLayout->addWidget(buildToolRow(block));
    blockLayout->addWidget(buildStitchHint(block));
    blockLayout->addWidget(buildLanguageRow(block));
    layout->addWidget(block);
}

// The editor sits in an area of its own, whose fixed height updateInputHeight() sets; the editor
// just fills it.
QWidget* MainTranslateView::buildEditor(QWidget* block) {
    editorArea_ = new QWidget(block);
    auto* areaLayout = new QVBoxLayout(editorArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    editor_ = new InputEditor([this] { translate(); }, editorArea_);
    editor_->setFont(fontFor(this, TextStyle::body));
    areaLayout->addWidget(editor_);
    // inputChanged() uses the tool row and the stitch hint, which are built after this. Nothing
    // may change the text until the constructor has made them.
    connect(editor_, &QTextEdit::textChanged, this, &MainTranslateView::inputChanged);
    return editorArea_;
}

QWidget* MainTranslateView::buildToolRow(QWidget* block) {
    using icons::Symbol;
    auto* tools = new QWidget(block);
    auto* toolLayout = new QHBoxLayout(tools);
    toolLayout->setContentsMargins(0, 0, 0, 0);
    toolLayout->setSpacing(16);
    speakButton_ = iconButton(tools, icons::icon(Symbol::speak), QStringLiteral("朗读输入"), 13);
    // Automatic detection is passed on as an empty language, because "auto" is a menu value and
    // not a language to speak.
    connect(speakButton_, &QToolButton::clicked, this,
            [this] { emit speakRequested(input(), source_ == "auto" ? std::string() : source_); });
    copyButton_ = iconButton(tools, icons::icon(Symbol::copy), QStringLiteral("复制输入"), 13);
    connect(copyButton_, &QToolButton::clicked, this, [this] { emit copyRequested(input()); });
    actionsButton_ = iconButton(tools, icons::icon(Symbol::aiActions),
                                QStringLiteral("AI 动作：润色 / 总结 / 改写…（Ctrl+K）"), 13);
    connect(actionsButton_, &QToolButton::clicked, this,
            [this] { emit actionPaletteRequested(actionsButton_); });
    readerButton_ = iconButton(tools, icons::icon(Symbol::reader),
                               QStringLiteral("对照阅读 / 文档翻译：长文、网页、PDF / EPUB / "
                                              "字幕的段落级双语对照（当前输入自动带入）"),
                               13);
    connect(readerButton_, &QToolButton::clicked, this,
            [this] { emit openReaderRequested(trimmed(input()), inputIsFromOutside()); });
    continueButton_ =
        iconButton(tools, icons::icon(Symbol::continueCapture),
                   QStringLiteral("继续识别：框选下一处，识别文本拼接到输入并重译"), 13);
    // The hint has done its work once the button is used, so it and the pulse stop before the
    // capture begins.
    connect(continueButton_, &QToolButton::clicked, this, [this] {
        setStitchHintVisible(false);
        continueCapture();
    });
    // The continue button pulses while the hint is up.
    auto* pulse = new QGraphicsOpacityEffect(continueButton_);
    pulse->setOpacity(1.0);
    continueButton_->setGraphicsEffect(pulse);
    pulseTimer_ = new QTimer(this);
    pulseTimer_->setInterval(600);
    // Each tick switches between two levels: 1.0 is above 0.7 and becomes 0.4, which becomes 1.0
    // at the next tick. A full pulse thus takes 1200 ms.
    connect(pulseTimer_, &QTimer::timeout, this,
            [pulse] { pulse->setOpacity(pulse->opacity() > 0.7 ? 0.4 : 1.0); });
    for (auto* b : {speakButton_, copyButton_, actionsButton_, readerButton_, continueButton_})
        toolLayout->addWidget(b);
    toolLayout->addStretch(1);
    return tools;
}

QWidget* MainTranslateView::buildStitchHint(QWidget* block) {
    stitchHint_ = new QWidget(block);
    auto* hintLayout = new QHBoxLayout(stitchHint_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(5);
    auto* hintIcon = new QLabel(stitchHint_);
    hintIcon->setPixmap(icons::icon(icons::Symbol::continueCapture).pixmap(12, 12));
    hintLayout->addWidget(hintIcon);
    hintLayout->addWidget(makeLabel(stitchHint_, QStringLiteral("长内容可继续框选，拼成一篇再译"),
                                    TextStyle::caption, Level::secondary),
                          1);
    // Started by showStitchHintOnceIfNeeded(). If the hint is already hidden when it fires, hiding
    // it again changes nothing.
    stitchTimer_ = new QTimer(this);
    stitchTimer_->setSingleShot(true);
    stitchTimer_->setInterval(stitchHintMilliseconds);
    connect(stitchTimer_, &QTimer::timeout, this, [this] { setStitchHintVisible(false); });
    return stitchHint_;
}

QWidget* MainTranslateView::buildLanguageRow(QWidget* block) {
    auto* languagesRow = new QWidget(block);
    auto* languageLayout = new QHBoxLayout(languagesRow);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    languageLayout->setSpacing(8);
    // Makes one language button. Its menu is filled anew each time it opens, so the checked item
    // follows source_ or target_ even after a swap or a call to setSource() or setTarget().
    auto menuButton = [&](bool forSource) {
        auto* button = new QToolButton(languagesRow);
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setFont(fontFor(this, TextStyle::callout, true));
        button->setStyleSheet(QStringLiteral(
            "QToolButton { background: transparent; border: none; padding: 4px 10px; }"
            "QToolButton::menu-indicator { image: none; width: 0; }"));
        // A click on the button leaves the keyboard focus where it was, so the user can go on
        // typing in the editor.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(forSource ? QStringLiteral("原文语言") : QStringLiteral("译文语言"));
        auto* menu = new QMenu(button);
        connect(menu, &QMenu::aboutToShow, this, [this, menu, forSource] {
            menu->clear();
            // clear() deals with actions only. The groups are child objects, and without this line
            // one more would be left behind at each opening.
            qDeleteAll(menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
            QMenu* fresh = buildLanguageMenu(forSource, nullptr);
            for (QAction* action : fresh->actions()) {
                // The actions belong to the fresh menu, which is deleted below. Without a new
                // parent they would be deleted along with it and vanish from the menu about to
                // open.
                action->setParent(menu);
                menu->addAction(action);
            }
            // The radio group goes along, or the choices would lose their radio look.
            for (QActionGroup* group : fresh->findChildren<QActionGroup*>())
                group->setParent(menu);
            delete fresh;
        });
        button->setMenu(menu);
        return button;
    };
    sourceMenu_ = menuButton(true);
    targetMenu_ = menuButton(false);
    swapButton_ = new QToolButton(languagesRow);
    swapButton_->setAutoRaise(true);
    swapButton_->setIcon(icons::icon(icons::Symbol::swapLanguages));
    swapButton_->setFocusPolicy(Qt::NoFocus);
    connect(swapButton_, &QToolButton::clicked, this, &MainTranslateView::swapLanguages);
    languageLayout->addWidget(glassChipBackground(sourceMenu_, 7, languagesRow));
    languageLayout->addStretch(1);
    languageLayout->addWidget(swapButton_);
    languageLayout->addStretch(1);
    languageLayout->addWidget(glassChipBackground(targetMenu_, 7, languagesRow));
    return languagesRow;
}

void MainTranslateView::buildResultArea(QVBoxLayout* layout) {
    // Two pages, the empty state and the slot column; rebuildColumn() picks one by whether there
    // are slots. The stretch below gives this area the height the input block leaves over.
    results_ = new QStackedWidget(layout->parentWidget());
    results_->setAutoFillBackground(false);
    results_->addWidget(buildEmptyState());
    results_->addWidget(buildSlotColumn());
    layout->addWidget(results_, 1);
    // Keeps the result column (and any scroll area added later) on overlay scroll bars.
    new OverlayScrollersTracker(this);
}

QWidget* MainTranslateView::buildEmptyState() {
    emptyState_ = new QWidget(results_);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->addStretch(1);
    auto* symbol = new QLabel(emptyState_);
    symbol->setPixmap(icons::icon(icons::Symbol::ready).pixmap(32, 32));
    symbol->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(symbol);
    auto* title =
        makeLabel(emptyState_, QStringLiteral("准备就绪"), TextStyle::body, Level::primary);
    title->setFont(fontFor(this, TextStyle::body, true));
    title->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(title);
    emptyHint_ = makeLabel(emptyState_, {}, TextStyle::caption, Level::secondary);
    emptyHint_->setObjectName(QStringLiteral("emptyStateHint"));
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyHint_);
    emptyLayout->addStretch(1);
    refreshEmptyHint();
    return emptyState_;
}

// Runs when the page is built and at each showing of the view. With no key configured, the hint
// points to the settings instead of naming one.
void MainTranslateView::refreshEmptyHint() {
    // The selection key as the user configured it; it can change while the window lives.
    const auto key = settings_.hotkey(HotkeyAction::translateSelection);
    emptyHint_->setText(
        key ? QStringLiteral(
                  "按回车翻译（Shift+回车换行）；也可在任意 App 选中文字按 %1 划词翻译。")
                  .arg(qs(key->displayString()))
            : QStringLiteral("按回车翻译（Shift+回车换行）；划词翻译的快捷键未设置，"
                             "可在设置的快捷键页指定。"));
}

QWidget* MainTranslateView::buildSlotColumn() {
    scroller_ = new QScrollArea(results_);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->viewport()->setAutoFillBackground(false);
    column_ = new QWidget(scroller_);
    column_->setAutoFillBackground(false);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(10, 8, 10, 8);
    columnLayout_->setSpacing(8);
    columnLayout_->setAlignment(Qt::AlignTop);
    // The add button is the column's last item. rebuildColumn() relies on that when it inserts the
    // cards by index in front of it.
    addButton_ = new QToolButton(column_);
    addButton_->setAutoRaise(true);
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton_->setIcon(icons::icon(icons::Symbol::addSlot));
    addButton_->setIconSize(QSize(12, 12));
    addButton_->setToolTip(QStringLiteral("再添加一个引擎的译文（最多 %1 个）").arg(maxSlots));
    addButton_->setFont(fontFor(this, TextStyle::caption));
    addButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 6px 10px; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    tone::apply(addButton_, toneFor(Level::secondary));
    auto* addMenu = new QMenu(addButton_);
    // The engine list is asked for at each opening, so engines enabled or used since the last one
    // are taken into account. As in the language menus, the actions need their new parent before
    // the fresh menu is deleted.
    connect(addMenu, &QMenu::aboutToShow, this, [this, addMenu] {
        refreshAddRow();
        addMenu->clear();
        QMenu* fresh = buildAddMenu(nullptr);
        for (QAction* action : fresh->actions()) {
            action->setParent(addMenu);
            addMenu->addAction(action);
        }
        delete fresh;
    });
    addButton_->setMenu(addMenu);
    columnLayout_->addWidget(addButton_, 0, Qt::AlignLeft);
    scroller_->setWidget(column_);
    // The scroll area paints its widget by default; the column shows the view's background.
    column_->setAutoFillBackground(false);

    // From here on eventFilter() can run, and a resize of the column makes it use editor_. That is
    // why the input block has to be built before the result area.
    column_->installEventFilter(this);
    scroller_->viewport()->installEventFilter(this);
    return scroller_;
}

// MARK: state

std::string MainTranslateView::input() const {
    return editor_->toPlainText().toStdString();
}

void MainTranslateView::setInput(const std::string& text) {
    editor_->setOutsideText(QString::fromStdString(text));
}

QTextEdit* MainTranslateView::editor() const {
    return editor_;
}

void MainTranslateView::setSource(const std::string& code) {
    source_ = code;
    updateLanguageRow();
}

void MainTranslateView::setTarget(const std::string& code) {
    target_ = code;
    updateLanguageRow();
}

// Runs on each text change, whether typed or set by the program, and brings everything that
// depends on the text up to date.
void MainTranslateView::inputChanged() {
    // Any edit makes the text the user's own.
    if (proposedInput_ && editor_->toPlainText() != *proposedInput_) proposedInput_.reset();
    if (editor_->document()->isEmpty()) {
        // Clearing the box leaves screenshot mode.
        ocrSession_ = false;
        // The flag is passed back unchanged on purpose: with ocrSession_ now false, the call hides
        // the hint, stops the pulse and restores the button's full opacity.
        setStitchHintVisible(stitchHintVisible_);
    }
    updateToolRow();
    updateInputHeight();
}

int MainTranslateView::inputAreaHeight() const {
    return editorArea_->height();
}

// Fits the input area to its text between a lower and an upper limit. A document 41.2 high rounds
// up to 42 and asks for 46; the limits then apply. The scroll bar is allowed only when the upper
// limit cuts the text off.
void MainTranslateView::updateInputHeight() {
    // The height depends on where lines wrap, so the document needs its width first. Before the
    // first layout the viewport may have none, and 380 stands in until a later call.
    editor_->document()->setTextWidth(
        editor_->viewport()->width() > 0 ? editor_->viewport()->width() : 380);
    const int natural = static_cast<int>(std::ceil(editor_->document()->size().height()));
    const int height = std::min(std::max(natural + 4, minInputHeight), maxInputHeight);
    editorArea_->setFixedHeight(height);
    editor_->setVerticalScrollBarPolicy(natural + 4 > maxInputHeight ? Qt::ScrollBarAsNeeded
                                                                     : Qt::ScrollBarAlwaysOff);
}

// Speaking and copying work on any text, even blanks, while the actions need something that is
// left after trimming. The continue button and the hint belong to a screenshot session.
void MainTranslateView::updateToolRow() {
    const std::string text = input();
    speakButton_->setEnabled(!text.empty());
    copyButton_->setEnabled(!text.empty());
    actionsButton_->setEnabled(!trimmed(text).empty());
    continueButton_->setVisible(ocrSession_);
    stitchHint_->setVisible(ocrSession_ && stitchHintVisible_);
}

// Has to follow each change of source_ or target_, since the buttons hold plain text. Swapping is
// off for "auto", which would otherwise become the target, a place where it isn't offered.
void MainTranslateView::updateLanguageRow() {
    sourceMenu_->setText(QString::fromStdString(name(source_)) + QStringLiteral(" ▾"));
    targetMenu_->setText(QString::fromStdString(name(target_)) + QStringLiteral(" ▾"));
    const bool automatic = source_ == "auto";
    swapButton_->setEnabled(!automatic);
    swapButton_->setToolTip(automatic ? QStringLiteral("源语言为自动检测时无法互换")
                                      : QStringLiteral("互换语言（Ctrl+Shift+X）"));
}

// With a null parent the caller owns the menu and has to delete it or hand its contents on. The
// check mark shows the language at the time of building, and the target menu leaves out "auto".
QMenu* MainTranslateView::buildLanguageMenu(bool forSource, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const std::string bound = forSource ? source_ : target_;
    // One exclusive group: the menu shows the current language as the chosen radio item.
    auto* choices = new QActionGroup(menu);
    choices->setExclusive(true);
    for (const auto& [code, label] : languages()) {
        if (!forSource && code == "auto") continue;
        QAction* action = menu->addAction(QString::fromStdString(label));
        action->setCheckable(true);
        action->setChecked(code == bound);
        choices->addAction(action);
        // The click comes long after this loop, so the handler keeps its own copy of the code.
        const std::string chosen = code;
        // Choosing only sets the menu's value; the settings learn it at the next translation.
        connect(action, &QAction::triggered, this, [this, forSource, chosen] {
            if (forSource)
                setSource(chosen);
            else
                setTarget(chosen);
        });
    }
    return menu;
}

void MainTranslateView::swapLanguages() {
    // The shortcut gets here even while the button is disabled, so the condition is tested again.
    if (source_ == "auto") return;
    // Only the two choices change places. The text and the cards stay as they are until the next
    // translation.
    std::swap(source_, target_);
    updateLanguageRow();
}

// MARK: translation

void MainTranslateView::translate() {
    // Blank input returns before anything is saved or replaced, so the present cards stay.
    const std::string text = trimmed(input());
    if (text.empty()) return;
    settings_.setSourceLanguage(source_);
    settings_.setTargetLanguage(target_);
    std::vector<TranslationSlot> fresh;
    // The stored engine list decides the slots, so translating also ends an AI action's single
    // card. An empty list leads to the empty state.
    const auto identifiers = settings_.translationSlots();
    // Only the first slot is asked to record history. Three engines on one text therefore make one
    // such request, not three.
    for (std::size_t i = 0; i < identifiers.size(); ++i)
        fresh.push_back(makeSlot(identifiers[i], text, i == 0));
    setSlots(std::move(fresh));
}

// Makes a slot with one model at most: a dictionary model for the dictionary's id, otherwise a
// view model. If the hook is unset or returns null, the slot keeps its engine id but has no model,
// and its card is blank. recordsHistory plays no part for a dictionary.
TranslationSlot MainTranslateView::makeSlot(const std::string& engineID, const std::string& text,
                                            bool recordsHistory) {
    TranslationSlot slot;
    slot.engineID = engineID;
    if (engineID == TranslationSlot::dictionaryEngineID) {
        if (hooks_.makeDictionaryModel) {
            // The slot holds its model by shared pointer, so copies of the slot list made when
            // slots are added, removed or switched refer to the same model and its results.
            slot.dictionary = std::shared_ptr<DictionarySlotModel>(
                hooks_.makeDictionaryModel(text, target_).release());
            if (slot.dictionary) slot.dictionary->load();
        }
        return slot;
    }
    if (hooks_.makeSlotViewModel)
        slot.viewModel = std::shared_ptr<TranslationViewModel>(
            hooks_.makeSlotViewModel(engineID, text, source_, target_, recordsHistory).release());
    // A card's menu offers the window's slot engines (the dictionary among them), whatever
    // list the view model was built with; it is fixed when the slot is made.
    if (slot.viewModel && hooks_.slotEngineOptions)
        slot.viewModel->setEngineOptions(hooks_.slotEngineOptions());
    return slot;
}

// Reached both from the bridge's signal and from showEvent(), which picks up a text left there
// before the view was connected. Whichever comes second finds the bridge empty and returns.
void MainTranslateView::consumePendingText() {
    if (!bridge_ || !bridge_->pendingText() || bridge_->pendingText()->empty()) return;
    // Both flags have to be read before take(), which resets them. Read afterwards, a screenshot
    // would look like plain text and a proposal would be translated at once.
    const bool isOCR = bridge_->pendingIsOCR();
    const bool translates = bridge_->pendingTranslates();
    const std::optional<std::string> text = bridge_->take();
    if (!text) return;
    // The cards answer the text they were made for; beside another text they would read as
    // its translation.
    const bool resultsAnswerIt = !slots_.empty() && currentSlotText() == trimmed(*text);
    // Forgets the previous proposal before the editor changes, so its text is not compared with
    // the new one.
    proposedInput_.reset();
    setInput(*text);
    // Set after the text, because inputChanged() ends the session whenever it finds the document
    // empty, as it may be for a moment while the text is replaced.
    ocrSession_ = isOCR;
    updateToolRow();
    if (!translates) {
        // A proposal waits for the user's Return, and stays another program's text until
        // the user edits it; the old input's results go with the old input.
        proposedInput_ = editor_->toPlainText();
        if (!resultsAnswerIt) setSlots({});
        return;
    }
    translate();
    showStitchHintOnceIfNeeded();
}

void MainTranslateView::continueCapture() {
    if (!hooks_.captureScreenshotText) return;
    // The result may arrive after the view has been deleted; the QPointer is then null and the
    // callback returns.
    QPointer<MainTranslateView> self(this);
    hooks_.captureScreenshotText([self](const std::string& recognised) {
        if (!self || recognised.empty()) return;
        // The input is read when the result arrives, not when the capture starts, so edits made
        // meanwhile are kept. "first" followed by a capture of "second" gives "first\nsecond". An
        // empty result has already returned above, without a new translation.
        const std::string current = self->input();
        self->setInput(current.empty() ? recognised : current + "\n" + recognised);
        self->translate();
    });
}

// Needs a screenshot session and a hint that was never shown before; the settings remember the
// latter across windows.
void MainTranslateView::showStitchHintOnceIfNeeded() {
    if (!ocrSession_ || settings_.ocrStitchHintShown()) return;
    // Marked before it shows, so the hint appears once even if the window goes away at once.
    settings_.setOCRStitchHintShown(true);
    setStitchHintVisible(true);
    stitchTimer_->start();
}

// The wish to show the hint is kept apart from the session, and the widget appears only when both
// hold. The pulse follows the same condition, and stopping it resets the opacity, which could
// otherwise stay at 0.4.
void MainTranslateView::setStitchHintVisible(bool visible) {
    stitchHintVisible_ = visible;
    stitchHint_->setVisible(ocrSession_ && stitchHintVisible_);
    if (visible && ocrSession_) {
        pulseTimer_->start();
    } else {
        pulseTimer_->stop();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(continueButton_->graphicsEffect()))
            effect->setOpacity(1.0);
    }
}

// MARK: slots

std::string MainTranslateView::currentSlotText() const {
    // The first slot's text stands for the whole column, even if the input has moved on. With
    // cards for "hello" and "help" now in the editor, this returns "hello", so an added engine
    // answers the same text as its neighbours. The input counts only when the first slot has no
    // model or there are no slots.
    if (!slots_.empty()) {
        const auto& first = slots_.front();
        if (first.viewModel) return first.viewModel->sourceText();
        if (first.dictionary) return first.dictionary->term();
    }
    return trimmed(input());
}

void MainTranslateView::addSlot(const std::string& engineID) {
    // The menu's handler comes straight here, so the limit is checked again and not left to the
    // hidden button.
    if (slots_.size() >= maxSlots) return;
    const std::string text = currentSlotText();
    if (text.empty()) return;
    // The copied slots keep their ids and share their models, so rebuildColumn() keeps their cards
    // and only the new slot gets a fresh one.
    auto fresh = slots_;
    fresh.push_back(makeSlot(engineID, text, false));
    setSlots(std::move(fresh));
    // Comes after setSlots(), because it saves the engines found in slots_.
    persistSlots();
}

void MainTranslateView::removeSlot(std::size_t position) {
    // The last card can't be removed. With two slots the positions 0 and 1 are accepted and 2 is
    // ignored.
    if (slots_.size() <= 1 || position >= slots_.size()) return;
    auto fresh = slots_;
    fresh.erase(fresh.begin() + static_cast<long>(position));
    setSlots(std::move(fresh));
    persistSlots();
}

void MainTranslateView::switchEngine(std::size_t position, const std::string& engineID) {
    if (position >= slots_.size()) return;
    // The slot's own text comes first, so the new engine answers what the old card answered. The
    // column's text is only a fallback for a slot that has none.
    std::string text = slots_[position].text();
    if (text.empty()) text = currentSlotText();
    if (text.empty()) return;
    auto fresh = slots_;
    // The position keeps its role: a new engine in first place is asked to record history, as in
    // translate(). The replacement is a new slot, and the others keep their cards.
    fresh[position] = makeSlot(engineID, text, position == 0);
    setSlots(std::move(fresh));
    persistSlots();
}

void MainTranslateView::persistSlots() {
    // An AI action is a passing result and not a chosen engine. Saving it would replace the
    // engines that the next translation is to use.
    if (!slots_.empty() && slots_.front().engineID == TranslationSlot::aiActionEngineID) return;
    std::vector<std::string> identifiers;
    for (const auto& slot : slots_)
        identifiers.push_back(slot.engineID);
    settings_.setTranslationSlots(identifiers);
}

// Shows the action's result as the only card and leaves the stored engine list alone, so the next
// translate() brings the usual cards back. It returns false, with the present cards untouched,
// when the input is blank, no maker was given or the maker returns null.
bool MainTranslateView::runAction(const MakeActionViewModel& make) {
    const std::string text = trimmed(input());
    if (text.empty() || !make) return false;
    settings_.setSourceLanguage(source_);
    settings_.setTargetLanguage(target_);
    ViewModelPtr viewModel = make(text, source_, target_);
    if (!viewModel) return false;
    TranslationSlot slot;
    slot.engineID = TranslationSlot::aiActionEngineID;
    slot.viewModel = std::shared_ptr<TranslationViewModel>(viewModel.release());
    setSlots({std::move(slot)});
    return true;
}

// Positions shift as slots come and go, so requests that run later keep an id and look the
// position up here. No result means that the slot is gone by now.
std::optional<std::size_t> MainTranslateView::positionOf(const QUuid& id) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].id == id) return i;
    return std::nullopt;
}

// The one way to replace the slots. Slots whose id was already present keep their cards; the cards
// of the others are deleted.
void MainTranslateView::setSlots(std::vector<TranslationSlot> list) {
    // The old models must outlive the cards that show them: the column drops the cards first.
    std::vector<TranslationSlot> old = std::move(slots_);
    slots_ = std::move(list);
    rebuildColumn();
}

// The card comes back without a parent, and the caller has to add it to its frame's layout, which
// takes it over. The callbacks carry the slot's id rather than its position, so they still hit the
// right slot after others have moved.
QWidget* MainTranslateView::makeCard(const TranslationSlot& slot, bool canRemove,
                                     const std::set<std::string>& used, bool collapsed) {
    const QUuid id = slot.id;
    auto onSwitch = [this, id](const std::string& engineID) {
        // Queued: the switch deletes the card whose menu asked for it.
        QMetaObject::invokeMethod(
            this,
            [this, id, engineID] {
                if (auto position = positionOf(id)) switchEngine(*position, engineID);
            },
            Qt::QueuedConnection);
    };
    auto onRemove = [this, id] {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (auto position = positionOf(id)) removeSlot(*position);
            },
            Qt::QueuedConnection);
    };
    // The cards' copy and speak buttons are the view's own requests.
    auto copy = [this](const std::string& text) { emit copyRequested(text); };
    auto speak = [this](const std::string& text, const std::string& language) {
        emit speakRequested(text, language);
    };
    if (slot.dictionary) {
        DictionaryCard::Callbacks callbacks;
        // The engines are asked for when the card wants them, not when it is built, so the list
        // follows the hook.
        callbacks.engineOptions = [this] {
            std::vector<DictionaryCard::EngineChoice> choices;
            if (hooks_.slotEngineOptions)
                for (const auto& option : hooks_.slotEngineOptions())
                    choices.push_back({option.id, option.title});
            return choices;
        };
        callbacks.onSwitchEngine = onSwitch;
        callbacks.onRemove = onRemove;
        callbacks.copyToClipboard = copy;
        callbacks.speak = speak;
        return new DictionaryCard(slot.dictionary.get(), canRemove, used, std::move(callbacks),
                                  collapsed);
    }
    if (slot.viewModel) {
        SlotResultSection::Callbacks callbacks{onSwitch, onRemove, copy, speak};
        // The target language is passed as a getter, so the section can read the present choice
        // even after the user has picked another without a rebuild.
        return new SlotResultSection(
            slot.viewModel.get(), [this] { return target_; }, canRemove, used, std::move(callbacks),
            collapsed);
    }
    return new QWidget; // a slot with neither model shows nothing
}

// Brings the cards in line with slots_: known ids keep their frames, vanished ones lose them and
// new ones get one. Keeping frames spares a finished card from being rebuilt when a neighbour
// changes. Callers must keep the models of dropped slots alive until this returns.
void MainTranslateView::rebuildColumn() {
    std::map<QUuid, Card> kept;
    for (auto& [id, card] : cards_) {
        // All the frames leave the layout first, so only the add button remains. Inserting card i
        // at index i then gives the order of slots_ with the button last, even if slots have
        // moved.
        columnLayout_->removeWidget(card.frame);
        if (positionOf(id))
            kept.emplace(id, card);
        else
            delete card.frame;
    }
    cards_.clear();

    // Depends on the number of slots, so going from two to one also changes the card that stays:
    // it can no longer be removed.
    const bool canRemove = slots_.size() > 1;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const auto& slot = slots_[i];
        std::set<std::string> used;
        for (std::size_t j = 0; j < slots_.size(); ++j)
            if (j != i) used.insert(slots_[j].engineID);
        // Two slots may have the same engine. A card's own engine must not count as taken by
        // others, so for slots A, A and B the first card gets just B.
        used.erase(slot.engineID);

        Card card;
        auto found = kept.find(slot.id);
        if (found != kept.end()) {
            card = found->second;
            kept.erase(found);
            if (auto* section = qobject_cast<SlotResultSection*>(card.card)) {
                // A result section accepts new neighbours in place, so its content and state stay
                // untouched.
                section->setSlotContext(canRemove, used);
            } else if (card.canRemove != canRemove || card.used != used) {
                // The dictionary card takes its neighbours once; rebuild it, keeping its state.
                bool collapsed = false;
                if (auto* dictionary = qobject_cast<DictionaryCard*>(card.card))
                    collapsed = dictionary->isCollapsed();
                // Only the inner card is replaced. The frame stays, and with it the slot's place
                // in the column; the model belongs to the slot and survives as well.
                delete card.card;
                card.card = makeCard(slot, canRemove, used, collapsed);
                card.frame->layout()->addWidget(card.card);
            }
        } else {
            card.frame = new QFrame(column_);
            card.frame->setObjectName(QStringLiteral("slotCard"));
            card.frame->setStyleSheet(QStringLiteral(
                "#slotCard { background: rgba(127,127,127,0.07); border-radius: 12px; }"));
            auto* frameLayout = new QVBoxLayout(card.frame);
            frameLayout->setContentsMargins(0, 0, 0, 0);
            card.card = makeCard(slot, canRemove, used, false);
            frameLayout->addWidget(card.card);
        }
        // Stored for the comparison in the next rebuild, which decides whether a dictionary card
        // has to be made again.
        card.canRemove = canRemove;
        card.used = used;
        columnLayout_->insertWidget(static_cast<int>(i), card.frame);
        cards_.emplace(slot.id, card);
    }
    for (auto& [id, card] : kept)
        delete card.frame;

    refreshAddRow();

    if (slots_.empty()) {
        results_->setCurrentWidget(emptyState_);
        // Zero makes the first measurement of later cards differ from the stored height, so that
        // it is reported.
        contentHeight_ = 0;
        // While hidden the request is left out; showEvent() makes it when the view appears without
        // slots.
        if (isVisible()) emit panelHeightResetRequested();
    } else {
        results_->setCurrentWidget(scroller_);
        scheduleMeasure();
    }
}

// The button needs at least one card to add to, room below the limit and no AI action in the
// column. With no unused engine it stays visible but says so: slots A and B with engines A, B and
// C give the plain label, with only A and B the longer one.
void MainTranslateView::refreshAddRow() {
    std::set<std::string> usedAll;
    for (const auto& slot : slots_)
        usedAll.insert(slot.engineID);
    bool anyAvailable = false;
    if (hooks_.slotEngineOptions)
        for (const auto& option : hooks_.slotEngineOptions())
            if (!usedAll.contains(option.id)) anyAvailable = true;
    const bool showAdd = !slots_.empty() && slots_.size() < maxSlots &&
                         slots_.front().engineID != TranslationSlot::aiActionEngineID;
    addButton_->setVisible(showAdd);
    addButton_->setText(anyAvailable ? QStringLiteral("添加翻译")
                                     : QStringLiteral("添加翻译（需启用更多引擎）"));
}

// Lists the engines no slot uses yet, followed by the way to the settings. When none is left, that
// entry stands alone without a separator. A null parent leaves the menu to the caller.
QMenu* MainTranslateView::buildAddMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    std::set<std::string> used;
    for (const auto& slot : slots_)
        used.insert(slot.engineID);
    bool any = false;
    if (hooks_.slotEngineOptions) {
        for (const auto& option : hooks_.slotEngineOptions()) {
            if (used.contains(option.id)) continue;
            any = true;
            const std::string id = option.id;
            connect(menu->addAction(QString::fromStdString(option.title)), &QAction::triggered,
                    this, [this, id] { addSlot(id); });
        }
    }
    if (any) menu->addSeparator();
    connect(menu->addAction(QStringLiteral("启用更多引擎…（设置 → 服务，配置云端）")),
            &QAction::triggered, this, &MainTranslateView::openSettingsRequested);
    return menu;
}

QToolButton* MainTranslateView::addSlotButton() const {
    // isVisibleTo() asks whether the button would show if the column did, so the answer doesn't
    // depend on the window being on screen.
    return addButton_->isVisibleTo(column_) ? addButton_ : nullptr;
}

// One entry per slot, in the slots' order, so an index here matches a slot position; a slot
// without a card gives null.
std::vector<QWidget*> MainTranslateView::slotCards() const {
    std::vector<QWidget*> out;
    for (const auto& slot : slots_) {
        auto found = cards_.find(slot.id);
        out.push_back(found == cards_.end() ? nullptr : found->second.card);
    }
    return out;
}

// MARK: window height

void MainTranslateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshEmptyHint();
    editor_->setFocus();
    // Sent before the pending text is taken, since that may fill the column and lead to a height
    // request of its own.
    if (slots_.empty()) emit panelHeightResetRequested();
    consumePendingText();
    updateInputHeight();
}

void MainTranslateView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Back from the settings window, where a service may have been switched on or off.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refreshAddRow();
}

void MainTranslateView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The pointer comes back to a window that may never take the keyboard (pinned beside the
    // settings): its add row is right before the user reaches it.
    refreshAddRow();
}

bool MainTranslateView::eventFilter(QObject* watched, QEvent* event) {
    // A layout request on the column means that a card's content has changed size, for instance as
    // a translation grows.
    if (watched == column_ && event->type() == QEvent::LayoutRequest) scheduleMeasure();
    if (watched == scroller_->viewport() && event->type() == QEvent::Resize) {
        // A new viewport height is only noted; the next content report uses it.
        viewportHeight_ = scroller_->viewport()->height();
        scheduleMeasure();
    }
    // The column's width follows the view's, and a new width wraps the input differently, so its
    // height has to be worked out again.
    if (watched == column_ && event->type() == QEvent::Resize) updateInputHeight();
    // The events are only watched, and the base class decides the result, so the column and the
    // viewport still handle them.
    return QWidget::eventFilter(watched, event);
}

// Folds a burst of layout events into one measurement, run once control is back in the event loop.
// Ten requests in a row start one timer.
void MainTranslateView::scheduleMeasure() {
    if (measureQueued_) return;
    measureQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so that a layout change set off by the height request can
        // queue the next round instead of being dropped.
        measureQueued_ = false;
        measure();
    });
}

void MainTranslateView::measure() {
    if (slots_.empty()) return;
    const int width = scroller_->viewport()->width();
    int height = columnLayout_->sizeHint().height();
    // Wrapped text gets taller as the column gets narrower, so the height for the actual width
    // replaces the general size hint when the layout can give one.
    if (columnLayout_->hasHeightForWidth() && width > 0)
        height = columnLayout_->heightForWidth(width);
    // Only a changed content height is reported. If the window answers by resizing, the viewport
    // event leads back here, finds the same height and stops, so the two don't chase each other.
    if (height != contentHeight_) {
        contentHeight_ = height;
        syncPanelHeight();
    }
}

void MainTranslateView::syncPanelHeight() {
    // Both heights are needed for the request, so nothing is sent until the content and the
    // viewport have been measured.
    if (slots_.empty() || contentHeight_ <= 0 || viewportHeight_ <= 0) return;
    emit panelHeightAdjustRequested(contentHeight_, viewportHeight_);
}

} // namespace quillora::app
