#include "app/Platform/StatusItemController.hpp"

#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"

#include "app/App/Appearance.hpp"
#include "app/UI/Components/Icons.hpp"

#include <QActionGroup>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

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

TEST_F(StatusItemControllerTest, theIconReadsOnLightAndDarkPanelsUnderEitherTheme) {
    // Both program themes on both kinds of panel: the panel's shade alone picks the ink.
    const QPalette original = QApplication::palette();
    const std::vector<std::pair<const char*, QPalette>> themes = {
        {"light theme", app::Appearance::lightPalette()},
        {"dark theme", app::Appearance::darkPalette()}};
    const std::vector<std::pair<const char*, QColor>> panels = {
        {"white panel", QColor(255, 255, 255)},
        {"light grey panel", QColor(0xEE, 0xEE, 0xEE)},
        {"dark grey panel", QColor(0x2B, 0x2B, 0x2B)},
        {"black panel", QColor(0, 0, 0)}};
    QImage sheet(8 + 4 * 30, 8 + 2 * 30, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (const auto& [themeName, palette] : themes) {
        QApplication::setPalette(palette);
        int column = 0;
        for (const auto& [panelName, panel] : panels) {
            SCOPED_TRACE(std::string(themeName) + " on a " + panelName);
            const QIcon icon = status->iconFor(trayart::isDarkSurface(panel));
            for (int size : {16, 22}) {
                const QImage shown = onPanel(icon, size, panel);
                // The share of the icon's drawn pixels that stand out from the panel by the
                // 3:1 a graphic needs: all but the soft edges.
                const QImage alpha = icon.pixmap(size).toImage();
                int drawn = 0, visible = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        if (qAlpha(alpha.pixel(x, y)) == 0) continue;
                        ++drawn;
                        if (app::tone::contrastRatio(shown.pixelColor(x, y), panel) >= 3.0)
                            ++visible;
                    }
                ASSERT_GT(drawn, 0);
                EXPECT_GE(double(visible) / drawn, 0.6)
                    << size << " px: " << visible << " of " << drawn;
            }
            sheetPainter.fillRect(4 + column * 30, 4 + row * 30, 30, 30, panel);
            sheetPainter.drawPixmap(8 + column * 30, 8 + row * 30, icon.pixmap(22));
            ++column;
        }
        ++row;
    }
    sheetPainter.end();
    QApplication::setPalette(original);
    capture(sheet, "tray-icon-on-light-and-dark-panels.png");
}

TEST_F(StatusItemControllerTest, capturesTheIconAtTraySizesOnLightAndDarkPanels) {
    constexpr int gap = 8;
    const std::vector<int> sizes = {16, 22, 24, 32, 64};
    int width = gap;
    for (int size : sizes)
        width += size + gap;
    const int height = 2 * (64 + 2 * gap);
    QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    for (bool dark : {false, true}) {
        const int top = dark ? height / 2 : 0;
        painter.fillRect(0, top, width, height / 2,
                         dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xEE, 0xEE, 0xEE));
        int x = gap;
        for (int size : sizes) {
            painter.drawPixmap(x, top + gap, status->iconFor(dark).pixmap(size));
            x += size + gap;
        }
    }
    painter.end();
    capture(sheet, "tray-icons.png");
}

} // namespace
