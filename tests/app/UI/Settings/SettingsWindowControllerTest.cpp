/*
 * Drives the settings window's controller with plain labels as panes and checks when the window
 * and its panes are made, kept or replaced. The fixture's factory counts the panes it hands out,
 * so a test can tell a rebuilt pane from one that was kept, and its helpers find a sidebar row by
 * title and click it as a user would. One test adds a main window and flips its pin through
 * captured hooks, to see the settings window take up the on-top flag at its next show. The last
 * test needs no window: it holds the pages' raw values, titles and groups against a table.
 */
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Settings/SettingsPage.hpp"
#include "app/UI/Settings/SettingsRootView.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QListWidget>
#include <QTest>

using namespace quillora;
using app::SettingsPage;
using app::SettingsRootView;
using app::SettingsWindowController;
using quillora::test::pumpUntil;

namespace {

class SettingsWindowControllerTest : public test::DisplayTestSuite {
protected:
    // Each pane is a label naming its page and the how-many-th pane it is.
    SettingsWindowController::PaneFactory factory() {
        // The lambda counts in the fixture, which outlives the controllers local to each test
        // body. The object name set here is how the tests recognise which page a pane belongs to.
        return [this](SettingsPage page) {
            ++made;
            auto* pane = new QLabel(QString::fromLatin1(toRaw(page).data()));
            pane->setObjectName(QString::fromLatin1(toRaw(page).data()));
            return pane;
        };
    }
    // Searches the application's top-level widgets by object name instead of asking the
    // controller, so a second window the controller no longer points to would be counted too.
    int visibleSettingsWindows() const {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String(SettingsWindowController::windowObjectName) &&
                widget->isVisible())
                ++count;
        return count;
    }
    // Matches on the shown title, which works because no group header has the same text as a page.
    // Gives null when no row matches.
    QListWidgetItem* row(SettingsRootView* root, SettingsPage page) const {
        for (int i = 0; i < root->sidebar()->count(); ++i)
            if (root->sidebar()->item(i)->text() == QString::fromUtf8(title(page).data()))
                return root->sidebar()->item(i);
        return nullptr;
    }
    void click(SettingsRootView* root, QListWidgetItem* item,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The item's rectangle is in viewport coordinates, so the click has to go to the viewport
        // and not to the list itself. Nothing scrolls here: the row must already be in view.
        const QRect rect = root->sidebar()->visualItemRect(item);
        QTest::mouseClick(root->sidebar()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    int made = 0;
};

} // namespace

TEST_F(SettingsWindowControllerTest, showMakesOneWindowThatKeepsItsPlaceAndPageAcrossCloses) {
    SettingsWindowController controller(factory());
    EXPECT_EQ(controller.window(), nullptr);
    controller.show();
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("偏好设置"));
    EXPECT_EQ(window->size(), QSize(SettingsRootView::fixedWidth, SettingsRootView::fixedHeight));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(controller.rootView()->page(), SettingsPage::general);
    EXPECT_EQ(controller.rootView()->pane()->objectName(), QStringLiteral("general"));

    controller.show();
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(visibleSettingsWindows(), 1);
    EXPECT_EQ(made, 1) << "showing again rebuilds nothing";

    // Moves away from general, the page of a first show, so that finding privacy after the close
    // proves the page was kept and not merely reset.
    controller.rootView()->selectPage(SettingsPage::privacy);
    // An offset from the present position, so the window ends up somewhere other than where it
    // first opened.
    window->move(window->pos() + QPoint(37, 21));
    const QPoint placed = window->pos();
    window->close();
    EXPECT_FALSE(window->isVisible());
    controller.show();
    EXPECT_EQ(controller.window(), window) << "closing only hid it";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), placed);
    EXPECT_EQ(controller.rootView()->page(), SettingsPage::privacy);
    EXPECT_EQ(controller.rootView()->pane()->objectName(), QStringLiteral("privacy"));
}

TEST_F(SettingsWindowControllerTest, eachShowPutsItAboveAPinnedMainWindow) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    // Declared before the main window because its content factory writes to this variable by
    // reference. The test then calls onPinChanged itself and needs no real pin button.
    app::MainWindowController::ContentHooks hooks;
    app::MainWindowController main(defaults, [&](app::MainWindowController::ContentHooks h) {
        hooks = std::move(h);
        return new QWidget;
    });
    main.show();
    SettingsWindowController controller(factory());
    controller.show();
    EXPECT_FALSE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    hooks.onPinChanged(true);
    // Pinning later does not move an open window; the next show does.
    EXPECT_FALSE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    controller.show();
    EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(controller.window()->isVisible());

    // The flag has to go away again as well: the next show after unpinning clears it.
    hooks.onPinChanged(false);
    controller.show();
    EXPECT_FALSE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    main.close();
}

TEST_F(SettingsWindowControllerTest, choosingAPageBuildsItsPaneAfreshAndOneRowIsAlwaysSelected) {
    SettingsWindowController controller(factory());
    controller.show();
    SettingsRootView* root = controller.rootView();
    // The clicks below rely on the rows' geometry, so the window must be on screen first.
    ASSERT_TRUE(pumpUntil([&] { return root->isVisible(); }));

    // The sidebar: three groups, the last without a header, headers not selectable.
    QStringList texts;
    for (int i = 0; i < root->sidebar()->count(); ++i)
        texts << root->sidebar()->item(i)->text();
    // Nine rows for six pages: each group starts with a header row, and the nameless last group
    // still gets one with empty text. Row 0 is therefore a header, which the click on item 0 below
    // uses.
    EXPECT_EQ(texts, (QStringList{"翻译", "通用设置", "服务", "快捷键", "数据与隐私", "隐私",
                                  "术语与人格", "", "关于"}));

    // A QPointer turns null when its widget is deleted, so it can show that the old pane was
    // destroyed and not just hidden.
    QPointer<QWidget> first = root->pane();
    click(root, row(root, SettingsPage::shortcuts));
    EXPECT_EQ(root->page(), SettingsPage::shortcuts);
    EXPECT_TRUE(first.isNull()) << "the pane that was left is gone";
    QPointer<QWidget> shortcuts = root->pane();
    EXPECT_EQ(shortcuts->objectName(), QStringLiteral("shortcuts"));

    // The selected row again, a header, a Ctrl+click on the selection: nothing changes.
    click(root, row(root, SettingsPage::shortcuts));
    click(root, root->sidebar()->item(0));
    // In Qt's item views a Ctrl+click on the selected row normally deselects it, which would leave
    // the sidebar with no page chosen.
    click(root, row(root, SettingsPage::shortcuts), Qt::ControlModifier);
    EXPECT_EQ(root->page(), SettingsPage::shortcuts);
    EXPECT_EQ(root->pane(), shortcuts.data());
    ASSERT_EQ(root->sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(root->sidebar()->selectedItems().front(), row(root, SettingsPage::shortcuts));

    click(root, row(root, SettingsPage::general));
    EXPECT_EQ(root->pane()->objectName(), QStringLiteral("general"));
    // General at the first show, shortcuts, then general again make three. The clicks that changed
    // nothing built no pane, and a pane that was left is not reused.
    EXPECT_EQ(made, 3);
}

TEST(SettingsPage, rawValuesTitlesAndGroups) {
    struct Case {
        SettingsPage page;
        const char* raw;
        const char* title;
        const char* group;
    };
    const Case cases[] = {
        {SettingsPage::general, "general", "通用设置", "翻译"},
        {SettingsPage::services, "services", "服务", "翻译"},
        {SettingsPage::shortcuts, "shortcuts", "快捷键", "翻译"},
        {SettingsPage::privacy, "privacy", "隐私", "数据与隐私"},
        {SettingsPage::glossary, "glossary", "术语与人格", "数据与隐私"},
        {SettingsPage::about, "about", "关于", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toRaw(c.page), c.raw);
        EXPECT_EQ(app::settingsPageFromRaw(c.raw), c.page);
        EXPECT_EQ(title(c.page), c.title);
        EXPECT_EQ(group(c.page), c.group);
    }
    // Parsing is exact: a capital letter, a trailing space, an unknown word or empty text gives no
    // page rather than a fallback.
    for (const char* other : {"", "General", "hotkeys", "general "})
        EXPECT_FALSE(app::settingsPageFromRaw(other).has_value()) << other;
}
