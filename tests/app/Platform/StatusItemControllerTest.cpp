#include "app/Platform/StatusItemController.hpp"

#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"

#include "app/App/Appearance.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "platform/x11/SystemTrayColors.hpp"

#include <QActionGroup>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <map>
#include <optional>
#include <set>
#include <vector>

using namespace quillora;
using app::StatusItemController;
using quillora::test::pumpUntil;
namespace trayart = app::trayart;

namespace {

class StatusItemControllerTest : public test::DisplayTestSuite {
protected:
    static void capture(const QImage& image, const QString& name) {
        EXPECT_TRUE(image.save(quillora::test::screenshotFile(name))) << name.toStdString();
    }
    static QImage trayImage(const QIcon& icon, int size = 22) {
        return icon.pixmap(size).toImage();
    }

    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        status.emplace();
    }
    void TearDown() override { status.reset(); }

    // Made after the display check: its menu needs the QApplication.
    std::optional<StatusItemController> status;
};

// Points on the 18×18 canvas, for images drawn `scale` times larger.
int alphaAt(const QImage& image, qreal x, qreal y, qreal scale) {
    return qAlpha(image.pixel(int(x * scale), int(y * scale)));
}

TEST(StarPath, runsClockwiseThroughEightPointsWithInnerPointsOffsetOnBothAxes) {
    struct Case {
        QPointF center;
        qreal outer, inner;
    };
    for (const Case& c : {Case{{14.3, 3.8}, 2.9, 1}, Case{{11.6, 1.7}, 1.25, 0.42}}) {
        SCOPED_TRACE(testing::Message() << c.center.x() << "," << c.center.y());
        const qreal x = c.center.x(), y = c.center.y(), R = c.outer, r = c.inner;
        const std::vector<QPointF> expected = {{x, y - R},     {x + r, y - r}, {x + R, y},
                                               {x + r, y + r}, {x, y + R},     {x - r, y + r},
                                               {x - R, y},     {x - r, y - r}};
        const QPainterPath star = trayart::starPath(c.center, R, r);
        ASSERT_EQ(star.elementCount(), 9); // eight points and the closing line back to the first
        EXPECT_TRUE(star.elementAt(0).isMoveTo());
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(star.elementAt(i).x, expected[i].x(), 1e-9);
            EXPECT_NEAR(star.elementAt(i).y, expected[i].y(), 1e-9);
        }
        EXPECT_EQ(QPointF(star.elementAt(8)), expected[0]);
    }
}

TEST_F(StatusItemControllerTest, brandImageFillsTheBubbleTailAndStarsAndCutsOutTheTextBars) {
    constexpr qreal scale = 10;
    const QImage image = trayart::brandImage(int(18 * scale), Qt::black);
    struct Probe {
        const char* what;
        qreal x, y;
        bool opaque;
    };
    const std::vector<Probe> probes = {
        {"bubble above the first bar", 7.4, 4.5, true},
        {"bubble between the bars", 7.4, 7.9, true},
        {"bubble beside the shorter second bar", 11.6, 9.4, true},
        {"bubble below the second bar", 7.4, 11.2, true},
        {"first text bar", 7.4, 6.4, false},
        {"second text bar", 6.4, 9.4, false},
        {"tail below the bubble", 4.9, 12.9, true},
        {"tail where it overlaps the bubble", 5.5, 12.0, true},
        {"big star", 14.3, 3.8, true},
        {"big star where it overlaps the bubble", 12.0, 4.0, true},
        {"small star", 11.6, 1.7, true},
        {"between the big star's arms", 16.4, 1.6, false},
        {"top-left corner", 0.5, 0.5, false},
        {"bottom-left corner", 0.5, 17.5, false},
        {"bottom-right corner", 17.5, 17.5, false},
        {"top-right corner", 17.6, 0.3, false},
    };
    for (const Probe& probe : probes) {
        const int alpha = alphaAt(image, probe.x, probe.y, scale);
        EXPECT_EQ(alpha, probe.opaque ? 255 : 0) << probe.what;
    }
    // The drawing takes its colour from the caller, not from a baked-in ink.
    const QImage red = trayart::brandImage(int(18 * scale), Qt::red);
    EXPECT_EQ(red.pixelColor(int(7.4 * scale), int(4.5 * scale)), QColor(Qt::red));
}

// Every drawn pixel of `image` is in `ink`, edges included (only their alpha differs).
bool drawnOnlyIn(const QImage& image, const QColor& ink) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 32) continue;
            if (std::abs(pixel.red() - ink.red()) > 8 ||
                std::abs(pixel.green() - ink.green()) > 8 ||
                std::abs(pixel.blue() - ink.blue()) > 8)
                return false;
        }
    return true;
}

TEST_F(StatusItemControllerTest, theIconIsTheBubbleAloneWhateverTheModeAndTheMenuTicksTheMode) {
    TranslationMode current = TranslationMode::fast;
    status->currentMode = [&] { return current; };
    status->panelIsDark = [] { return false; };
    status->show();
    const QImage first = trayImage(status->trayIcon()->icon(), 64);
    EXPECT_EQ(first, trayart::brandImage(64, trayart::panelInk(false)));
    EXPECT_TRUE(drawnOnlyIn(first, trayart::panelInk(false))) << "no coloured mode mark";
    EXPECT_EQ(status->trayIcon()->toolTip(), QString::fromUtf8("翎澜"));

    // The mode changes elsewhere (here: a cloud service made the default engine in the
    // settings); the next opening of the menu ticks it, and the icon stays as it is.
    for (TranslationMode mode : {TranslationMode::pro, TranslationMode::privacy}) {
        SCOPED_TRACE(std::string(toRaw(mode)));
        current = mode;
        status->menu()->popup(QPoint(40, 40));
        ASSERT_TRUE(pumpUntil([&] { return status->menu()->isVisible(); }));
        EXPECT_TRUE(status->modeItem(mode)->isChecked());
        EXPECT_FALSE(status->modeItem(TranslationMode::fast)->isChecked());
        EXPECT_EQ(trayImage(status->trayIcon()->icon(), 64), first);
        EXPECT_EQ(status->trayIcon()->toolTip(), QString::fromUtf8("翎澜"));
        status->menu()->close();
        EXPECT_TRUE(pumpUntil([&] { return !status->menu()->isVisible(); }));
    }
}

TEST_F(StatusItemControllerTest, theIconTakesThePanelsShadeNotTheProgramsTheme) {
    // The program's windows in the dark theme while the desktop, and so its panel, is light:
    // the icon is drawn dark. Then the desktop turns dark and the icon follows.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(app::Appearance::darkPalette());
    bool darkPanel = false;
    status->panelIsDark = [&] { return darkPanel; };
    status->show();
    const QPoint inBubble(int(7.4 / 18 * 64), int(4.5 / 18 * 64));
    const QColor lightPanel(0xEE, 0xEE, 0xEE);
    const QColor onLight = trayImage(status->trayIcon()->icon(), 64).pixelColor(inBubble);
    EXPECT_GE(app::tone::contrastRatio(onLight, lightPanel), 3.0) << onLight.name().toStdString();

    darkPanel = true;
    status->refreshIcon();
    QApplication::setPalette(app::Appearance::lightPalette());
    const QColor darkPanelColour(0x2B, 0x2B, 0x2B);
    const QColor onDark = trayImage(status->trayIcon()->icon(), 64).pixelColor(inBubble);
    EXPECT_GE(app::tone::contrastRatio(onDark, darkPanelColour), 3.0)
        << onDark.name().toStdString();
    QApplication::setPalette(original);
}

TEST_F(StatusItemControllerTest, theThreeModesAreOneExclusiveGroupFollowingTheModeInForce) {
    TranslationMode current = TranslationMode::fast;
    status->currentMode = [&] { return current; };
    // A switch to pro can be refused (no cloud service): the mode in force stays.
    status->onCommand = [&](StatusItemController::Command command) {
        if (command == StatusItemController::Command::setModePrivacy)
            current = TranslationMode::privacy;
    };
    QActionGroup* group = status->modeGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    ASSERT_EQ(group->actions().size(), 3);
    for (TranslationMode mode : allTranslationModes) {
        QAction* item = status->modeItem(mode);
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->actionGroup(), group);
        EXPECT_TRUE(item->icon().isNull()) << "the radio mark shows the choice";
    }
    status->refreshMenu();
    EXPECT_EQ(group->checkedAction(), status->modeItem(TranslationMode::fast));

    status->modeItem(TranslationMode::privacy)->trigger();
    EXPECT_EQ(group->checkedAction(), status->modeItem(TranslationMode::privacy));
    status->modeItem(TranslationMode::pro)->trigger(); // refused
    EXPECT_EQ(group->checkedAction(), status->modeItem(TranslationMode::privacy));
    // Clicking the current mode again leaves it checked.
    status->modeItem(TranslationMode::privacy)->trigger();
    EXPECT_TRUE(status->modeItem(TranslationMode::privacy)->isChecked());
}

TEST_F(StatusItemControllerTest, aShortcutShowsOnlyBesideItemsWhoseGlobalHotKeyIsRegistered) {
    struct Case {
        const char* what;
        std::set<HotkeyAction> registered;
        std::map<StatusItemController::Command, std::string> hints;
    };
    using C = StatusItemController::Command;
    const std::vector<Case> cases = {
        {"every key grabbed",
         {HotkeyAction::toggleMainWindow, HotkeyAction::translateScreenshot,
          HotkeyAction::translateInput, HotkeyAction::openReader},
         {{C::mainWindow, "Ctrl+Alt+Space"},
          {C::screenshot, "Ctrl+Alt+S"},
          {C::input, "Ctrl+Alt+A"}}},
        {"the screenshot key taken by another program",
         {HotkeyAction::toggleMainWindow, HotkeyAction::translateInput},
         {{C::mainWindow, "Ctrl+Alt+Space"}, {C::input, "Ctrl+Alt+A"}}},
        {"nothing grabbed (Wayland)", {}, {}},
    };
    status->hotkeyProvider = [] { return defaultHotkeyCombos(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        status->isHotkeyRegistered = [&](HotkeyAction action) {
            return c.registered.contains(action);
        };
        status->refreshMenu();
        for (C command : StatusItemController::allCommands) {
            const QString text = status->commandItem(command)->text();
            const auto hint = c.hints.find(command);
            if (hint == c.hints.end()) {
                // The reader has no default key: registered or not, nothing to show.
                EXPECT_FALSE(text.contains('\t')) << toRaw(command) << ": " << text.toStdString();
            } else {
                EXPECT_TRUE(
                    text.endsWith(QStringLiteral("\t") + QString::fromStdString(hint->second)))
                    << toRaw(command) << ": " << text.toStdString();
            }
        }
    }
    // Without the callback nothing counts as registered.
    status->isHotkeyRegistered = nullptr;
    status->refreshMenu();
    for (const auto& [item, action] : status->hotkeyItems())
        EXPECT_FALSE(item->text().contains('\t')) << item->text().toStdString();
}

TEST_F(StatusItemControllerTest, showsTheMenuWithIconsRadioModesAndOnlyWorkingShortcuts) {
    test::BundledIconsOnly bundled;
    status.emplace(); // made anew so that its icons come from the bundle
    status->currentMode = [] { return TranslationMode::privacy; };
    status->hotkeyProvider = [] { return defaultHotkeyCombos(); };
    status->isHotkeyRegistered = [](HotkeyAction action) {
        return action != HotkeyAction::translateScreenshot; // taken by another program
    };
    status->menu()->popup(QPoint(40, 40));
    ASSERT_TRUE(pumpUntil([&] { return status->menu()->isVisible(); }));

    // What the menu says, top to bottom.
    std::vector<std::string> shown;
    for (QAction* action : status->menu()->actions()) {
        if (action->isSeparator() && action->text().isEmpty()) {
            shown.push_back("---");
            continue;
        }
        std::string line = action->text().toStdString();
        if (action->isSeparator()) line = "[" + line + "]";
        if (action->isCheckable()) line = (action->isChecked() ? "(•) " : "( ) ") + line;
        shown.push_back(line);
    }
    const std::vector<std::string> expected = {
        "打开主窗口\tCtrl+Alt+Space",
        "[翻译模式]",
        "( ) 极速 · 本地秒回",
        "(•) 隐私 · 彻底不联网",
        "( ) 专业 · 云端引擎",
        "---",
        "翻译剪贴板",
        "截图翻译",
        "输入翻译\tCtrl+Alt+A",
        "对照阅读 / 文档翻译…",
        "历史记录",
        "生词本",
        "本地模型市场…",
        "隐私周报…",
        "使用说明与反馈…",
        "---",
        "偏好设置…",
        "关于 翎澜",
        "---",
        "退出 翎澜",
    };
    EXPECT_EQ(shown, expected);
    // Every command carries its icon, the bundled one here; the modes show radio marks.
    EXPECT_EQ(test::actionProblems(status->menu()->actions()), std::vector<std::string>{});
    EXPECT_TRUE(app::icons::isBundled(
        status->commandItem(StatusItemController::Command::modelMarket)->icon()));

    const QImage shot = status->menu()->grab().toImage();
    capture(shot, "status-menu.png");
    // The radio mark of the checked mode: its row's left end differs from an unchecked row's.
    const auto leftEnd = [&](TranslationMode mode) {
        const QRect row = status->menu()->actionGeometry(status->modeItem(mode));
        return shot.copy(QRect(row.left(), row.top(), 28, row.height()));
    };
    EXPECT_NE(leftEnd(TranslationMode::privacy), leftEnd(TranslationMode::fast));
    EXPECT_EQ(leftEnd(TranslationMode::fast), leftEnd(TranslationMode::pro));

    status->menu()->close();
    EXPECT_TRUE(pumpUntil([&] { return !status->menu()->isVisible(); }));
}

// The icon over a panel of `panel`'s colour, as a tray host shows it.
QImage onPanel(const QIcon& icon, int size, const QColor& panel) {
    QImage shown(size, size, QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawPixmap(0, 0, icon.pixmap(size));
    return shown;
}

// The share of the icon's drawn pixels that stand out from `panel` by the 3:1 a graphic
// needs, shown at `size` over it.
double visibleShare(const QIcon& icon, int size, const QColor& panel) {
    const QImage shown = onPanel(icon, size, panel);
    const QImage alpha = icon.pixmap(size).toImage();
    int drawn = 0, visible = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (qAlpha(alpha.pixel(x, y)) == 0) continue;
            ++drawn;
            if (app::tone::contrastRatio(shown.pixelColor(x, y), panel) >= 3.0) ++visible;
        }
    return drawn ? double(visible) / drawn : 0;
}

// A sheet of the icon at every tray size on both kinds of panel, for a look.
void captureSheet(const std::function<QIcon(bool dark)>& iconOn, const QString& name) {
    constexpr int gap = 8;
    int width = gap;
    for (int size : trayart::iconSizes)
        width += size + gap;
    const int height = 2 * (64 + 2 * gap);
    QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    for (bool dark : {false, true}) {
        const int top = dark ? height / 2 : 0;
        painter.fillRect(0, top, width, height / 2,
                         dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xEE, 0xEE, 0xEE));
        int x = gap;
        for (int size : trayart::iconSizes) {
            painter.drawPixmap(x, top + gap, iconOn(dark).pixmap(size));
            x += size + gap;
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(quillora::test::screenshotFile(name))) << name.toStdString();
}

const std::vector<std::pair<const char*, QColor>> testPanels = {
    {"white panel", QColor(255, 255, 255)},
    {"light grey panel", QColor(0xEE, 0xEE, 0xEE)},
    {"dark grey panel", QColor(0x2B, 0x2B, 0x2B)},
    {"black panel", QColor(0, 0, 0)}};

TEST_F(StatusItemControllerTest, theIconReadsOnLightAndDarkPanelsUnderEitherTheme) {
    // Both program themes on both kinds of panel, at every size a tray asks for: the panel's
    // shade alone picks the ink.
    const QPalette original = QApplication::palette();
    const std::vector<std::pair<const char*, QPalette>> themes = {
        {"light theme", app::Appearance::lightPalette()},
        {"dark theme", app::Appearance::darkPalette()}};
    QImage sheet(8 + 4 * 30, 8 + 2 * 30, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (const auto& [themeName, palette] : themes) {
        QApplication::setPalette(palette);
        int column = 0;
        for (const auto& [panelName, panel] : testPanels) {
            SCOPED_TRACE(std::string(themeName) + " on a " + panelName);
            const QIcon icon = status->iconFor(trayart::isDarkSurface(panel));
            // All but the soft edges stand out.
            for (int size : trayart::iconSizes)
                EXPECT_GE(visibleShare(icon, size, panel), 0.6) << size << " px";
            sheetPainter.fillRect(4 + column * 30, 4 + row * 30, 30, 30, panel);
            sheetPainter.drawPixmap(8 + column * 30, 8 + row * 30, icon.pixmap(22));
            ++column;
        }
        ++row;
    }
    sheetPainter.end();
    QApplication::setPalette(original);
    capture(sheet, "tray-icon-on-light-and-dark-panels.png");
    captureSheet([&](bool dark) { return status->iconFor(dark); }, "tray-icons.png");
}

// Whether the outer edge of the icon's shape shows against `panel`: every pixel on the rim of
// what is drawn has, within `reach` pixels, one that stands out from the panel by 3:1.
double tracedRim(const QIcon& icon, int size, const QColor& panel, int reach) {
    const QImage shown = onPanel(icon, size, panel);
    const QImage alpha = icon.pixmap(size).toImage();
    const auto drawn = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < size && y < size && qAlpha(alpha.pixel(x, y)) >= 128;
    };
    int rim = 0, traced = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (!drawn(x, y)) continue;
            if (drawn(x - 1, y) && drawn(x + 1, y) && drawn(x, y - 1) && drawn(x, y + 1)) continue;
            ++rim;
            bool shows = false;
            for (int dy = -reach; dy <= reach && !shows; ++dy)
                for (int dx = -reach; dx <= reach && !shows; ++dx)
                    shows =
                        drawn(x + dx, y + dy) &&
                        app::tone::contrastRatio(shown.pixelColor(x + dx, y + dy), panel) >= 3.0;
            if (shows) ++traced;
        }
    return rim ? double(traced) / rim : 0;
}

// No settings portal answers and the tray publishes no colours: the panel may be light or
// dark, and the platform palette (light on a bare X server whatever the panel) may be wrong.
// The bubble gets an outline of the other shade and reads on either.
TEST_F(StatusItemControllerTest, theIconReadsOnLightAndDarkPanelsWhenNothingSaysTheirShade) {
    status->trayForeground = [] { return std::nullopt; };
    status->panelIsDark = [] { return std::nullopt; };
    bool paletteDark = false;
    status->paletteIsDark = [&] { return paletteDark; };
    for (bool guess : {false, true}) {
        paletteDark = guess;
        status->show();
        const trayart::IconStyle style = status->currentStyle();
        ASSERT_TRUE(style.outline) << "no outline where the shade is a guess";
        EXPECT_EQ(style.ink, trayart::panelInk(guess)) << "the palette's guess picks the ink";
        // Inside the shape the ink stands out from the outline (the text bars show).
        EXPECT_GE(app::tone::contrastRatio(style.ink, *style.outline), 3.0);
        const QIcon icon = status->trayIcon()->icon();
        for (const auto& [panelName, panel] : testPanels) {
            SCOPED_TRACE(std::string(guess ? "dark" : "light") + " palette on a " + panelName);
            for (int size : trayart::iconSizes) {
                EXPECT_GE(tracedRim(icon, size, panel, 1 + size / 12), 0.95) << size << " px";
                EXPECT_GE(visibleShare(icon, size, panel), 0.3) << size << " px";
            }
        }
        captureSheet([&](bool) { return icon; },
                     guess ? QStringLiteral("tray-icon-shade-unknown-dark-palette.png")
                           : QStringLiteral("tray-icon-shade-unknown-light-palette.png"));
    }
    // Once the desktop says, the outline goes.
    status->panelIsDark = [] { return true; };
    status->refreshIcon();
    EXPECT_EQ(trayImage(status->trayIcon()->icon(), 64),
              trayart::brandImage(64, trayart::panelInk(true)));
}

// The tray's manager publishes the ink for its icons (_NET_SYSTEM_TRAY_COLORS): the icon is
// drawn in it, over what the desktop's scheme says; without it (or with a property that holds
// no colour) the scheme decides again.
TEST_F(StatusItemControllerTest, theIconTakesTheInkTheTrayPublishes) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply->atom;
        std::free(reply);
        return found;
    };
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colours = atom("_NET_SYSTEM_TRAY_COLORS");
    auto* ownerReply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    xcb_window_t manager = ownerReply ? ownerReply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(ownerReply);
    if (manager == XCB_WINDOW_NONE) {
        // No tray host on this display: this connection plays its manager.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        manager = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, manager, selection, XCB_CURRENT_TIME);
    }
    const auto publish = [&](const std::vector<std::uint32_t>& values) {
        if (values.empty())
            xcb_delete_property(c, manager, colours);
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, colours, XCB_ATOM_CARDINAL, 32,
                                static_cast<std::uint32_t>(values.size()), values.data());
        // Done before the program asks: a round trip on this connection.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };

    status->trayForeground = [] { return platform::systemTrayForeground(); };
    status->panelIsDark = [] { return false; }; // the desktop says light
    // A light ink, as a dark panel publishes it: red, green, blue, then error, warning and
    // success colours.
    publish({0xECEC, 0xE8E8, 0xF0F0, 0xFFFF, 0x21DE, 0x21DE, 0xFFFF, 0x7E81, 0, 0x21DE, 0xFFFF,
             0x21DE});
    EXPECT_EQ(platform::systemTrayForeground(), QColor(0xEC, 0xE8, 0xF0));
    status->show();
    const QImage light = trayImage(status->trayIcon()->icon(), 64);
    EXPECT_TRUE(drawnOnlyIn(light, QColor(0xEC, 0xE8, 0xF0))) << "not in the tray's ink";
    EXPECT_FALSE(status->currentStyle().outline) << "the tray said: no outline";

    for (const std::vector<std::uint32_t>& nothing :
         {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0xFFFF, 0xFFFF}}) {
        SCOPED_TRACE(nothing.size());
        publish(nothing);
        EXPECT_EQ(platform::systemTrayForeground(), std::nullopt);
        status->refreshIcon();
        EXPECT_EQ(trayImage(status->trayIcon()->icon(), 64),
                  trayart::brandImage(64, trayart::panelInk(false)));
    }
    captureSheet(
        [&](bool dark) {
            return status->iconFor(dark ? trayart::IconStyle{QColor(0xEC, 0xE8, 0xF0), {}}
                                        : trayart::IconStyle{QColor(0x30, 0x30, 0x60), {}});
        },
        "tray-icon-in-the-trays-ink.png");
    xcb_disconnect(c);
}

} // namespace
