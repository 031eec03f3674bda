/*
 * Shows a list of rows made from a copy of the store's actions, and swaps it for an editor page
 * while an action is written or changed. reload() is the one path from the store to the rows: it
 * copies the actions, buildRows() makes a row for each, and applyFilter() hides those the search
 * leaves out. rows_ and actions_ run in parallel, so an index must mean the same action in both,
 * and reload() replaces them together. Saving and deleting write to the store first and then
 * reload, rather than patching the list.
 */
#include "app/UI/Actions/AIActionPanelView.hpp"

#include "app/UI/Actions/ActionSymbols.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "core/Actions/AIActionForm.hpp"
#include "core/Actions/AIActionStore.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

namespace {

QString fromView(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A plain HLine frame is drawn in the WindowText colour, so changing that role in the line's own
// palette tints this line alone.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, colourFor(parent, Level::tertiary));
    line->setPalette(palette);
    return line;
}

// One action: its icon in an 18-point column, its name, and the engine it is bound to unless
// that is "自动". The whole row takes the click; its labels let the mouse through.
class ActionRow final : public QAbstractButton {
public:
    ActionRow(const AIAction& action, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QString::fromStdString(action.id));
        setCursor(Qt::PointingHandCursor);
        // A click on a row leaves the keyboard focus where it was, for instance in the search
        // field.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint the row when the pointer enters or leaves, which the highlight in
        // paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        // With this policy a right click emits customContextMenuRequested, which buildRows()
        // connects to the menu.
        setContextMenuPolicy(Qt::CustomContextMenu);
        // The button has no text of its own, as the name sits in a child label, so assistive tools
        // get it here.
        setAccessibleName(QString::fromStdString(action.name));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 5, 6, 5);
        row->setSpacing(8);

        auto* icon = new QLabel(this);
        icon->setObjectName("rowIcon");
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        const QIcon symbol = actionsymbols::icon(action.systemIcon);
        // Without a symbol the label stays empty but keeps its fixed width, so the names still
        // line up.
        if (!symbol.isNull()) icon->setPixmap(symbol.pixmap(QSize(14, 14), devicePixelRatioF()));
        row->addWidget(icon);

        auto* name = new QLabel(QString::fromStdString(action.name), this);
        name->setObjectName("rowName");
        // Names are written by the user; as plain text, one that contains markup shows as typed.
        name->setTextFormat(Qt::PlainText);
        name->setFont(fontFor(parent, TextStyle::body));
        row->addWidget(name, 1);

        if (action.engineBinding != AIAction::EngineBinding::auto_) {
            auto* binding = makeLabel(this, fromView(label(action.engineBinding)),
                                      TextStyle::caption2, Level::tertiary);
            binding->setObjectName("rowBinding");
            binding->setWordWrap(false);
            binding->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row->addWidget(binding);
        }
        // Runs after the last label is made, so that the engine label is covered too.
        for (QLabel* label : findChildren<QLabel*>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // Paints only the background, since the labels are child widgets that draw themselves on top.
    // An idle row paints nothing; a pressed one gets a stronger tint (0.28) than a hovered one
    // (0.16).
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !isDown()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(isDown() ? 0.28f : 0.16f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, fill);
    }
};

} // namespace

// Builds the frame of the list without any rows: actions_ stays empty until the first showEvent()
// or a call to reload().
AIActionPanelView::AIActionPanelView(AIActionStore& store, Run onRun, QWidget* parent)
    : QFrame(parent), store_(store), onRun_(std::move(onRun)) {
    setObjectName("actionPaletteView");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // This becomes the palette's own layout; openEditor() and closeEditor() cast layout() back to
    // QStackedLayout and depend on that.
    auto* pages = new QStackedLayout(this);
    pages->setContentsMargins(0, 0, 0, 0);

    listPage_ = new QWidget(this);
    auto* layout = new QVBoxLayout(listPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchBox = new QWidget(listPage_);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(10, 10, 10, 10);
    search_ = new QLineEdit(searchBox);
    search_->setObjectName("actionSearch");
    search_->setPlaceholderText(QStringLiteral("搜索动作…"));
    search_->setClearButtonEnabled(true);
    searchLayout->addWidget(search_);
    layout->addWidget(searchBox);
    layout->addWidget(divider(listPage_));

    scroller_ = new QScrollArea(listPage_);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsHost_ = new QWidget(scroller_);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(2);
    // The stretch keeps a short list at the top. It must stay the last item, because buildRows()
    // inserts in front of it.
    rowsLayout_->addStretch(1);
    scroller_->setWidget(rowsHost_);
    layout->addWidget(scroller_, 1);
    layout->addWidget(divider(listPage_));

    auto* footer = new QWidget(listPage_);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 8, 8, 8);
    create_ = new QToolButton(footer);
    create_->setObjectName("createAction");
    create_->setAutoRaise(true);
    create_->setText(QStringLiteral("自定义动作"));
    const QIcon plus = actionsymbols::icon("plus");
    if (!plus.isNull()) {
        create_->setIcon(plus);
        create_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    create_->setFocusPolicy(Qt::NoFocus);
    footerLayout->addWidget(create_);
    footerLayout->addStretch(1);
    auto* hint =
        makeLabel(footer, QStringLiteral("点选即执行"), TextStyle::caption2, Level::tertiary);
    hint->setWordWrap(false);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footerLayout->addWidget(hint);
    layout->addWidget(footer);

    // The first page added to a stacked layout becomes the current one, so the list shows from the
    // start.
    pages->addWidget(listPage_);
    setFixedSize(listWidth, listHeight);

    connect(search_, &QLineEdit::textChanged, this, &AIActionPanelView::applyFilter);
    connect(create_, &QToolButton::clicked, this, [this] { openEditor(); });
}

AIActionPanelView::~AIActionPanelView() = default;

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and do not reload. With the editor open the rows can wait, as finishEdit() reloads
// after a save.
void AIActionPanelView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Each time it comes on screen (not when the editor page returns).
    if (!event->spontaneous() && !isEditorOpen()) reload();
}

std::vector<AIAction> AIActionPanelView::filtered() const {
    return AIActionForm::filtered(actions_, search_->text().toStdString());
}

// The order matters: buildRows() reads the new copy, and applyFilter() needs rows that match it.
// Filtering last also keeps a search already typed in force.
void AIActionPanelView::reload() {
    actions_ = store_.allActions();
    buildRows();
    applyFilter();
}

void AIActionPanelView::buildRows() {
    // The old rows may be the ones whose menu asked for this: they go once it returned.
    for (QAbstractButton* row : rows_) {
        // Leaves the layout at once, though the row itself is deleted later, so the count used for
        // inserting below no longer includes it.
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (const AIAction& action : actions_) {
        auto* row = new ActionRow(action, rowsHost_);
        // Inserts just before the stretch: with the stretch alone count() is 1 and the row goes to
        // index 0, the next one to index 1.
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
        rows_.push_back(row);
        // Both handlers hold their own copy of the action, because reload() replaces actions_ and
        // a reference into it would dangle.
        connect(row, &QAbstractButton::clicked, this, [this, action] {
            if (onRun_) onRun_(action);
        });
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, action](QPoint at) {
            QMenu* menu = buildContextMenu(action, this);
            if (!menu) return;
            // popup() returns at once, so the menu has to outlive this handler; it deletes itself
            // when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(row->mapToGlobal(at));
        });
    }
}

void AIActionPanelView::applyFilter() {
    std::vector<AIAction> shown = filtered();
    std::size_t next = 0;
    // `shown` keeps the order of `actions_`, so one walk matches them up.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // With rows a, b, c and shown = {a, c}: a matches and next becomes 1, b differs from c and
        // is hidden, c matches and next becomes 2. Once next reaches shown.size(), the first test
        // prevents a read past the end and the remaining rows are hidden.
        const bool visible = next < shown.size() && shown[next].id == actions_[i].id;
        if (visible) ++next;
        rows_[i]->setVisible(visible);
    }
}

// isHidden() tells only whether the row itself was hidden, so the answer stays the same while the
// palette is off screen or the editor covers the list.
std::vector<QAbstractButton*> AIActionPanelView::visibleRows() const {
    std::vector<QAbstractButton*> visible;
    for (QAbstractButton* row : rows_)
        if (!row->isHidden()) visible.push_back(row);
    return visible;
}

// Also finds rows that the search has hidden.
QAbstractButton* AIActionPanelView::rowFor(const std::string& actionID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (actions_[i].id == actionID) return rows_[i];
    return nullptr;
}

QMenu* AIActionPanelView::buildContextMenu(const AIAction& action, QWidget* parent) {
    if (action.isBuiltin) return nullptr;
    auto* menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("编辑")), &QAction::triggered, this,
            [this, action] { openEditor(action); });
    connect(menu->addAction(QStringLiteral("删除")), &QAction::triggered, this,
            [this, id = action.id] { remove(id); });
    return menu;
}

void AIActionPanelView::remove(const std::string& actionID) {
    store_.removeCustom(actionID);
    reload();
}

// An editor that is already open is closed first and its unsaved input dropped. The callback may
// hold `this`, since the editor is a child of the palette and does not outlive it.
void AIActionPanelView::openEditor(std::optional<AIAction> action) {
    if (editor_) closeEditor();
    auto* pages = static_cast<QStackedLayout*>(layout());
    editor_ = new AIActionEditorView(
        std::move(action),
        [this](std::optional<AIActionEditorView::Result> result) { finishEdit(std::move(result)); },
        this);
    pages->addWidget(editor_);
    pages->setCurrentWidget(editor_);
    editor_->adjustSize();
    // The palette has a fixed size, so it must be set anew for each page: the height follows the
    // form's size hint, and closeEditor() restores the list's size.
    setFixedSize(AIActionEditorView::fixedWidth, editor_->sizeHint().height());
    editor_->nameField()->setFocus(Qt::OtherFocusReason);
}

void AIActionPanelView::closeEditor() {
    if (!editor_) return;
    auto* pages = static_cast<QStackedLayout*>(layout());
    QPointer<AIActionEditorView> closing = editor_;
    // Cleared before the page goes, so isEditorOpen() is false from here on although the widget
    // lives until the event loop deletes it.
    editor_ = nullptr;
    // Only takes the page out of the layout; the widget remains a child of the palette, hence the
    // hide and the deletion that follow.
    pages->removeWidget(closing);
    closing->hide();
    // Its button is still in its click handler.
    closing->deleteLater();
    pages->setCurrentWidget(listPage_);
    setFixedSize(listWidth, listHeight);
}

void AIActionPanelView::finishEdit(std::optional<AIActionEditorView::Result> result) {
    // Closes first, so the list returns for a cancel as well as for a save. The result is a value
    // of its own and does not depend on the form.
    closeEditor();
    if (!result) return;
    if (auto* create = std::get_if<AIActionEditorView::Create>(&*result)) {
        store_.addCustom(create->name, create->icon, create->promptTemplate, create->binding);
    } else {
        // Result has just two alternatives, so what is not a Create is an Update and std::get
        // cannot throw.
        store_.update(std::get<AIActionEditorView::Update>(*result).action);
    }
    // Needed explicitly, because switching pages inside the palette sends it no show event.
    reload();
}

} // namespace quillora::app
