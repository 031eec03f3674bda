/*
 * Tests the action palette and its editor through their widgets: fields are typed into, rows and
 * buttons clicked, and the outcome is read from the labels, the store and the editor's callback.
 * The fixture offers two ways in, `open` for a bare palette that it owns and `presentInPopup` for
 * one above a host window's button. Both pass a callback that appends the action's identifier to
 * `ran`, so a test can also show that nothing ran. Custom actions live in a store over a temporary
 * directory, so each test begins with the built-in ones alone.
 */
#include "app/UI/Actions/AIActionPanelView.hpp"

#include "app/UI/Actions/AIActionEditorView.hpp"
#include "app/UI/Actions/ActionPalettePopup.hpp"
#include "core/Actions/AIActionCatalog.hpp"
#include "core/Actions/AIActionStore.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace quillora;
using app::AIActionEditorView;
using app::AIActionPanelView;
using Binding = AIAction::EngineBinding;

namespace {

// The palette over a real store in a temporary defaults file; every run it is asked for is
// recorded.
class AIActionPanelViewTest : public test::DisplayTestSuite {
protected:
    // Takes the widgets down while the store and `ran`, which they refer to, still exist, and then
    // lets the events this caused be handled.
    void TearDown() override {
        palette.reset();
        host.reset(); // and the popup it holds
        QCoreApplication::processEvents();
    }

    // Custom actions a test wants listed go into the store before this call; later ones need a
    // reload. A second call destroys the palette the first one returned.
    AIActionPanelView& open() {
        palette = std::make_unique<AIActionPanelView>(
            store, [this](const AIAction& action) { ran.push_back(action.id); });
        palette->show();
        QCoreApplication::processEvents();
        return *palette;
    }

    // A palette as its host presents it: a popup above the host's AI button (`anchor`).
    AIActionPanelView* presentInPopup() {
        host = std::make_unique<QWidget>();
        // The button sits near the lower edge, about 100 + 560 = 660 pixels down the screen, which
        // leaves room above it for the popup.
        host->resize(400, 600);
        host->move(100, 100);
        anchor = new QPushButton(QStringLiteral("AI"), host.get());
        anchor->setGeometry(180, 560, 40, 24);
        host->show();
        QCoreApplication::processEvents();
        // The fixture's `palette` stays empty on this path, so shownNames and choose, which go
        // through it, must not be used with it.
        auto* p = new AIActionPanelView(store, [this](const AIAction& a) { ran.push_back(a.id); });
        popup = app::presentActionPalette(p, anchor);
        return p;
    }

    // Goes through a key press because QLineEdit then emits textEdited as for a user; its own
    // clear() emits textChanged alone.
    static void clear(QLineEdit* field) {
        field->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &erase);
    }

    // Reads the labels in row order, so a test checks what is on screen and not what the store
    // holds.
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (QAbstractButton* row : palette->visibleRows())
            names.push_back(row->findChild<QLabel*>("rowName")->text().toStdString());
        return names;
    }
    // A missing label and an empty one both give "", so a check for no binding accepts either.
    static std::string bindingLabel(QAbstractButton* row) {
        auto* label = row->findChild<QLabel*>("rowBinding");
        return label ? label->text().toStdString() : std::string();
    }
    // The editor's menu item with that text, run as a click would.
    void choose(const AIAction& action, const QString& item) {
        // The menu is built but not popped up, so no menu loop holds up the test. A null menu, as
        // built-in actions have, fails here; the ASSERT leaves this helper alone, and the calling
        // test goes on.
        std::unique_ptr<QMenu> menu(palette->buildContextMenu(action));
        ASSERT_TRUE(menu);
        for (QAction* entry : menu->actions())
            if (entry->text() == item) {
                entry->trigger();
                return;
            }
        FAIL() << "no menu item " << item.toStdString();
    }
    static void capture(QWidget& widget, const QString& name) {
        ASSERT_TRUE(test::saveCapture(widget, name)) << name.toStdString();
    }

    // The order of these members matters: the defaults need the directory and the store needs the
    // defaults, and they are destroyed the other way round.
    test::TempDir dir{"action-palette"};
    UserDefaults defaults{dir / "defaults.json"};
    AIActionStore store{defaults};
    std::unique_ptr<AIActionPanelView> palette;
    std::unique_ptr<QWidget> host;
    // A child of `host`, which deletes it.
    QPushButton* anchor = nullptr;
    // Turns null by itself when the popup is deleted, which the last test waits for.
    QPointer<QWidget> popup;
    // In the order of the runs, so an action run twice shows as two entries.
    std::vector<std::string> ran;
};

} // namespace

TEST_F(AIActionPanelViewTest, listsTheBuiltInsAndTypingFiltersTheCopyByName) {
    store.addCustom("explain Code", "curlybraces", "解释：{{text}}", Binding::cloud);
    AIActionPanelView& p = open();
    EXPECT_EQ(p.size(), QSize(AIActionPanelView::listWidth, AIActionPanelView::listHeight));
    EXPECT_EQ(p.searchField()->placeholderText().toStdString(), "搜索动作…");
    // The catalog plus the one action stored before opening; built-in actions come first and
    // custom ones last.
    ASSERT_EQ(p.visibleRows().size(), AIActionCatalog::all().size() + 1);
    EXPECT_EQ(shownNames().front(), "翻译");
    EXPECT_EQ(shownNames().back(), "explain Code");

    // A change to the store after the palette came on screen is not seen while typing.
    store.addCustom("later", "sparkles", "{{text}}", Binding::auto_);

    test::typeText(p.searchField(), QStringLiteral("润色"));
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"润色 · 书面", "润色 · 口语"}));
    clear(p.searchField());
    // Neither the blanks around the query nor its case may count, so this has to find "explain
    // Code".
    test::typeText(p.searchField(), QStringLiteral("  CODE\t"));
    EXPECT_EQ(shownNames(), std::vector<std::string>{"explain Code"});
    clear(p.searchField());
    test::typeText(p.searchField(), QStringLiteral("只输出"));
    EXPECT_TRUE(shownNames().empty()) << "the templates are not searched";
    // Nothing matches: an empty list and no message, the footer still there.
    EXPECT_TRUE(p.createButton()->isVisible());
    clear(p.searchField());
    // A query of blanks alone counts as empty and brings back the full list, still without
    // "later", which was stored after opening.
    test::typeText(p.searchField(), QStringLiteral("   "));
    EXPECT_EQ(shownNames().size(), AIActionCatalog::all().size() + 1);
}

// Return typed into the search of the palette its host opened runs nothing, not even the
// only match, and leaves the palette open as it was: a row runs only when it is clicked.
TEST_F(AIActionPanelViewTest, returnInTheSearchRunsNothing) {
    store.addCustom("explain Code", "curlybraces", "解释：{{text}}", Binding::cloud);
    AIActionPanelView* p = presentInPopup();
    ASSERT_TRUE(test::pumpUntil([&] { return popup && popup->isVisible(); }));

    // Sends real key presses through the X server, so they arrive only if the popup truly holds
    // the keyboard focus; an event sent straight to the field would not show that.
    test::X11TestClient keyboard;
    // One call for each key, so that it is released before the next goes down; a single call would
    // hold all four together.
    for (std::uint32_t key : {XK_c, XK_o, XK_d, XK_e})
        keyboard.typeKeys({key});
    ASSERT_TRUE(test::pumpUntil([&] { return p->searchField()->text() == QStringLiteral("code"); }))
        << "the keys reach the search field: " << p->searchField()->text().toStdString();
    // With one row left, Return has an obvious candidate to run, which makes its doing nothing a
    // meaningful result.
    ASSERT_EQ(p->filtered().size(), 1u);
    keyboard.typeKeys({XK_Return});
    // That nothing happens cannot be waited for, so a condition that stays false turns the event
    // loop for the full 300 ms, time in which a run would show.
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(popup && popup->isVisible());
    EXPECT_EQ(p->searchField()->text(), QStringLiteral("code"));
    EXPECT_EQ(p->visibleRows().size(), 1u);
    app::closeActionPalette(anchor);
}

TEST_F(AIActionPanelViewTest, aClickRunsTheRowsActionOnceAndLeavesThePaletteAsItWas) {
    AIActionPanelView& p = open();
    test::typeText(p.searchField(), QStringLiteral("语法"));
    ASSERT_EQ(p.visibleRows().size(), 1u);
    p.visibleRows().front()->click();
    // The list with one entry proves both that the right action ran and that it ran once.
    EXPECT_EQ(ran, std::vector<std::string>{"builtin.grammar"});
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.searchField()->text().toStdString(), "语法");
}

TEST_F(AIActionPanelViewTest, builtInRowsShowNoBindingAndHaveNoMenuCustomRowsShowTheirBinding) {
    // The three actions cover the three bindings, and the first two also serve as icon cases: one
    // has an empty name, the other a name no icon has.
    const AIAction automatic = store.addCustom("随意", "", "{{text}}", Binding::auto_);
    const AIAction cloud = store.addCustom("云上", "no.such.symbol", "{{text}}", Binding::cloud);
    const AIAction local = store.addCustom("本机", "sparkles", "{{text}}", Binding::localLLM);
    AIActionPanelView& p = open();

    for (const AIAction& builtin : AIActionCatalog::all()) {
        ASSERT_NE(p.rowFor(builtin.id), nullptr) << builtin.id;
        EXPECT_EQ(bindingLabel(p.rowFor(builtin.id)), "") << builtin.id;
        EXPECT_EQ(p.buildContextMenu(builtin), nullptr) << builtin.id;
        EXPECT_FALSE(p.rowFor(builtin.id)->findChild<QLabel*>("rowIcon")->pixmap().isNull())
            << "every built-in action has an icon, bundled when the theme has none: "
            << builtin.systemIcon;
    }
    // The automatic binding shows no label; a row names its engine only when the action is tied to
    // one.
    EXPECT_EQ(bindingLabel(p.rowFor(automatic.id)), "");
    EXPECT_EQ(bindingLabel(p.rowFor(cloud.id)), "云端");
    EXPECT_EQ(bindingLabel(p.rowFor(local.id)), "本地大模型");

    // An empty or unknown icon name leaves an empty icon column of the same width; the row
    // still runs.
    for (const AIAction& a : {automatic, cloud}) {
        auto* icon = p.rowFor(a.id)->findChild<QLabel*>("rowIcon");
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(icon->pixmap().isNull());
        EXPECT_EQ(icon->width(), 18);
    }
    // Clicks the row with the unknown icon name, to show that the missing picture does not keep it
    // from running.
    p.rowFor(cloud.id)->click();
    EXPECT_EQ(ran, std::vector<std::string>{cloud.id});

    std::unique_ptr<QMenu> menu(p.buildContextMenu(cloud));
    ASSERT_TRUE(menu);
    std::vector<std::string> items;
    for (QAction* entry : menu->actions())
        items.push_back(entry->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"编辑", "删除"}));
    capture(p, QStringLiteral("action-palette.png"));
    test::expectReadableInBothThemes(p, QStringLiteral("action-palette"));
}

TEST_F(AIActionPanelViewTest, theEditorCreatesEditsAndCancelsAndDeleteTakesTheRowAtOnce) {
    // One scenario over one store: creating, editing, cancelling and deleting each start from what
    // the step before left, so the order of the blocks cannot be changed.
    AIActionPanelView& p = open();
    const std::size_t builtins = AIActionCatalog::all().size();

    // Create: the footer button opens the editor in the palette's place.
    p.createButton()->click();
    ASSERT_TRUE(p.isEditorOpen());
    AIActionEditorView* editor = p.editor();
    EXPECT_EQ(editor->titleLabel()->text().toStdString(), "新建动作");
    EXPECT_EQ(p.width(), AIActionEditorView::fixedWidth);
    EXPECT_FALSE(editor->primaryButton()->isEnabled()) << "a name is needed";
    // The blanks around the name are there for the later check that it is stored trimmed.
    test::typeText(editor->nameField(), QStringLiteral("  解释代码 "));
    EXPECT_TRUE(editor->primaryButton()->isEnabled()) << "the default template holds {{text}}";
    editor->bindingButton(Binding::cloud)->click();
    capture(p, QStringLiteral("action-editor-new.png"));
    test::expectReadableInBothThemes(p, QStringLiteral("action-editor-new"));
    editor->primaryButton()->click();
    EXPECT_FALSE(p.isEditorOpen());
    EXPECT_EQ(p.size(), QSize(AIActionPanelView::listWidth, AIActionPanelView::listHeight));

    ASSERT_EQ(store.customActions().size(), 1u);
    // Taken as a copy, because the store's list changes below while the identifier is still
    // compared.
    const AIAction created = store.customActions().front();
    EXPECT_EQ(created.name, "解释代码");
    // Icon and template were not touched in the editor, so these two checks pin its defaults.
    EXPECT_EQ(created.systemIcon, "sparkles");
    EXPECT_EQ(created.promptTemplate, "请处理下面的文本：\n\n{{text}}");
    EXPECT_EQ(created.engineBinding, Binding::cloud);
    ASSERT_EQ(p.visibleRows().size(), builtins + 1);
    EXPECT_EQ(shownNames().back(), "解释代码") << "a new action is the last row";
    EXPECT_FALSE(p.rowFor(created.id)->findChild<QLabel*>("rowIcon")->pixmap().isNull())
        << "a name the program draws shows its icon";

    // Edit: the row changes in place, the identifier stays.
    store.addCustom("第二个", "sparkles", "{{text}}", Binding::auto_);
    // The action was added to the store directly, so the palette has to be told to read it again.
    // The second row then shows that an edit keeps the order.
    p.reload();
    choose(created, QStringLiteral("编辑"));
    ASSERT_TRUE(p.isEditorOpen());
    // Fetched again, as the editor opened for creating was closed in between.
    editor = p.editor();
    EXPECT_EQ(editor->titleLabel()->text().toStdString(), "编辑动作");
    EXPECT_EQ(editor->primaryButton()->text().toStdString(), "保存");
    EXPECT_EQ(editor->nameField()->text().toStdString(), "解释代码");
    EXPECT_TRUE(editor->bindingButton(Binding::cloud)->isChecked());
    editor->nameField()->setText(QStringLiteral("解释"));
    editor->iconField()->clear(); // an empty icon still saves
    capture(p, QStringLiteral("action-editor-edit.png"));
    editor->primaryButton()->click();
    ASSERT_EQ(store.customActions().size(), 2u);
    EXPECT_EQ(store.customActions()[0].id, created.id);
    EXPECT_EQ(store.customActions()[0].name, "解释");
    EXPECT_EQ(store.customActions()[0].systemIcon, "");
    // Built-in rows come first, so the first custom action stands at index `builtins` and the
    // second one after it.
    EXPECT_EQ(shownNames()[builtins], "解释");
    EXPECT_EQ(shownNames()[builtins + 1], "第二个");

    // Cancel after changes: nothing stored, nothing shown differently.
    const auto before = store.customActions();
    choose(store.customActions()[1], QStringLiteral("编辑"));
    p.editor()->nameField()->setText(QStringLiteral("不该保存"));
    p.editor()->cancelButton()->click();
    EXPECT_FALSE(p.isEditorOpen());
    // Compares whole actions, so a change to any compared field would show, not just one to the
    // name.
    EXPECT_EQ(store.customActions(), before);
    EXPECT_EQ(shownNames()[builtins + 1], "第二个");

    // Delete: at once, without a question.
    choose(store.customActions()[0], QStringLiteral("删除"));
    // Checked right after the menu item ran, with no events processed in between: the row and the
    // stored action must both be gone by then.
    ASSERT_EQ(store.customActions().size(), 1u);
    EXPECT_EQ(store.customActions()[0].name, "第二个");
    EXPECT_EQ(shownNames().size(), builtins + 1);
    EXPECT_EQ(shownNames().back(), "第二个");
    EXPECT_TRUE(ran.empty());
}

TEST_F(AIActionPanelViewTest, theEditorsRulesNameTrimmedTemplateWithTextAndFieldsAsTyped) {
    // The editor is used here without palette or store. Both editors below report to this one
    // list, so its size counts the outcomes so far.
    std::vector<std::optional<AIActionEditorView::Result>> done;
    const auto record = [&](std::optional<AIActionEditorView::Result> r) { done.push_back(r); };

    AIActionEditorView fresh(std::nullopt, record);
    fresh.show();
    // The icon is a name typed in a plain field: no chooser, no preview.
    ASSERT_TRUE(fresh.findChildren<QComboBox*>().isEmpty());
    EXPECT_EQ(fresh.iconField()->text().toStdString(), "sparkles");
    EXPECT_EQ(fresh.iconField()->placeholderText().toStdString(), "图标名（可留 sparkles）");
    EXPECT_EQ(fresh.templateEditor()->toPlainText().toStdString(),
              "请处理下面的文本：\n\n{{text}}");
    EXPECT_TRUE(fresh.bindingButton(Binding::auto_)->isChecked());
    struct Case {
        QString name;
        QString promptTemplate;
        bool enabled;
    };
    // The first case fails by its name alone and the next three by their template alone: the
    // placeholder must be exactly {{text}}, in lower case and without blanks inside. The last case
    // has both right.
    const std::vector<Case> cases = {
        {QStringLiteral(" \t "), QStringLiteral("{{text}}"), false},
        {QStringLiteral("x"), QStringLiteral("{{Text}}"), false},
        {QStringLiteral("x"), QStringLiteral("{{ text }}"), false},
        {QStringLiteral("x"), QStringLiteral("{{source_lang}}{{target_lang}}"), false},
        {QStringLiteral("x"), QStringLiteral("改写 {{text}}"), true},
    };
    for (const Case& c : cases) {
        fresh.nameField()->setText(c.name);
        fresh.templateEditor()->setPlainText(c.promptTemplate);
        // Read straight after the setters, so the button has to follow the fields without a turn
        // of the event loop.
        EXPECT_EQ(fresh.primaryButton()->isEnabled(), c.enabled)
            << c.name.toStdString() << " / " << c.promptTemplate.toStdString();
    }
    // Each of the three fields gets blanks at its ends: the name must lose them, while icon and
    // template must keep them.
    fresh.nameField()->setText(QStringLiteral("\t改写 "));
    fresh.iconField()->setText(QStringLiteral(" wand.and.stars "));
    fresh.templateEditor()->setPlainText(QStringLiteral("  改写：{{text}}\n"));
    fresh.bindingButton(Binding::localLLM)->click();
    fresh.primaryButton()->click();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0]);
    // std::get throws if the editor handed on an Update instead, which fails the test as well.
    EXPECT_EQ(std::get<AIActionEditorView::Create>(*done[0]),
              (AIActionEditorView::Create{"改写", " wand.and.stars ", "  改写：{{text}}\n",
                                          Binding::localLLM}));

    // Editing keeps the identifier and the built-in flag; cancel hands on nothing.
    const AIAction edited{"custom.ABC", "旧名", "curlybraces", "{{text}}", Binding::cloud, false};
    AIActionEditorView editing(edited, record);
    editing.show();
    EXPECT_TRUE(editing.bindingButton(Binding::cloud)->isChecked());
    editing.nameField()->setText(QStringLiteral("新名"));
    editing.primaryButton()->click();
    ASSERT_EQ(done.size(), 2u);
    const AIAction saved = std::get<AIActionEditorView::Update>(*done[1]).action;
    EXPECT_EQ(saved,
              (AIAction{"custom.ABC", "新名", "curlybraces", "{{text}}", Binding::cloud, false}));
    // The same editor still takes a cancel after its save, and the callback then receives an empty
    // optional.
    editing.cancelButton()->click();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_FALSE(done[2]);
}

TEST_F(AIActionPanelViewTest, thePopupSitsAboveItsAnchorAndFollowsTheEditorsSize) {
    AIActionPanelView* p = presentInPopup();
    ASSERT_TRUE(test::pumpUntil([&] { return popup && popup->isVisible(); }));
    // In screen coordinates, because the popup is a window of its own and reports its geometry
    // that way.
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    EXPECT_TRUE(popup->isWindow());
    EXPECT_LE(popup->frameGeometry().bottom(), button.top());
    // Two pixels of play allow for rounding when an odd width is halved.
    EXPECT_NEAR(popup->geometry().center().x(), button.center().x(), 2);
    // The focus is demanded only of an active popup, since the display may not make it active.
    EXPECT_TRUE(p->searchField()->hasFocus() || !popup->isActiveWindow());

    // The editor has a size of its own, so the popup must be placed anew: it has to take the new
    // width and still end above the button.
    p->openEditor();
    QCoreApplication::processEvents();
    EXPECT_EQ(popup->width(), AIActionEditorView::fixedWidth);
    EXPECT_LE(popup->frameGeometry().bottom(), button.top());

    app::closeActionPalette(anchor);
    // Waits for the pointer to turn null, so the deletion may also come in a later turn of the
    // event loop.
    EXPECT_TRUE(test::pumpUntil([&] { return popup.isNull(); })) << "closing deletes the popup";
}
