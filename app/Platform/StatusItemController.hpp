#pragma once

#include "core/Logging/Log.hpp"

#include "core/Config/AppSettings.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/Models/TranslationMode.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointF>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QSystemTrayIcon;

namespace quillora::app {

// The tray's artwork, drawn from paths so that it needs no image files and stays sharp at
// every size a tray asks for. All paths live on an 18×18 canvas with y pointing down.
namespace trayart {

// The pixel sizes trays commonly ask for; QIcon picks the nearest.
inline constexpr std::array<int, 6> iconSizes = {16, 22, 24, 32, 48, 64};

// A four-pointed star through eight points clockwise from the top; the inner points sit at
// `inner` along both axes (not on a circle), which keeps the arms slim.
QPainterPath starPath(const QPointF& center, qreal outer, qreal inner);
// The brand mark: a speech bubble with two text bars cut out of it, its tail, and two stars.
QPainterPath brandPath();
// brandPath() filled in `color`, scaled to size×size pixels.
QImage brandImage(int size, const QColor& color);
// Whether a surface of `colour` is dark: dark ink stands out against it less than light ink.
bool isDarkSurface(const QColor& colour);
// The ink of the tray icon on a dark or a light panel: a near-white or a near-black, as a
// panel draws its own symbols.
QColor panelInk(bool darkPanel);

} // namespace trayart

// The program's icon in the system tray and its menu. It knows nothing of the rest of the
// program: every choice leaves as a Command through onCommand. Without a tray host (bare X,
// stock GNOME) the icon simply does not show; the program keeps running.
class StatusItemController final : public QObject {
    Q_OBJECT
public:
    enum class Command {
        mainWindow,
        translateClipboard,
        screenshot,
        input,
        reader,
        history,
        vocabulary,
        modelMarket,
        settings,
        about,
        setModeFast,
        setModePrivacy,
        setModePro,
        privacyReport,
        help,
    };
    static constexpr std::array<Command, 15> allCommands = {
        Command::mainWindow,  Command::translateClipboard,
        Command::screenshot,  Command::input,
        Command::reader,      Command::history,
        Command::vocabulary,  Command::modelMarket,
        Command::settings,    Command::about,
        Command::setModeFast, Command::setModePrivacy,
        Command::setModePro,  Command::privacyReport,
        Command::help,
    };

    StatusItemController();
    ~StatusItemController() override;

    std::function<void(Command)> onCommand;
    std::function<TranslationMode()> currentMode;
    // Whether the panel the tray icon sits on is dark. The panel follows the desktop's colour
    // scheme, not the theme this program chose for its windows. Absent: a light panel.
    std::function<bool()> panelIsDark;
    std::function<AppSettings::MenuBarClickAction()> leftClickAction;
    std::function<HotkeyMap()> hotkeyProvider;
    // Whether the global hot key of an action is registered now. The menu writes a shortcut
    // beside an item only then: a hint for a key that does nothing (not grabbed, taken by
    // another program, a Wayland session) would mislead. Absent: none is, no hints.
    std::function<bool(HotkeyAction)> isHotkeyRegistered;

    // Puts the icon into the tray (when a tray host is there or appears later).
    void show();
    // Draws the icon in the ink of the panel's shade (panelIsDark). Runs on show() and
    // whenever the menu opens; the owner calls it when the desktop's colour scheme changes.
    void refreshIcon();
    // The tray icon for a panel of that shade: the program's bubble in one ink, the same for
    // every translation mode (the mode shows as the menu's check mark).
    QIcon iconFor(bool darkPanel) const;
    // What a plain (left) click on the icon does: a command, or the menu.
    void iconClicked();
    // Checks the current mode and writes the working shortcuts beside their items; runs each
    // time the menu opens.
    void refreshMenu();
    // The three modes are one exclusive, checkable group: they show as radio items.
    QAction* modeItem(TranslationMode mode) const;
    QActionGroup* modeGroup() const { return modeGroup_; }
    // The items that show a shortcut hint, with their actions, in menu order.
    const std::vector<std::pair<QAction*, HotkeyAction>>& hotkeyItems() const {
        return hotkeyItems_;
    }
    QAction* commandItem(Command command) const;
    bool isTrayHostAvailable() const;
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    QMenu* menu() const { return menu_.get(); }

private:
    void ensureTrayIcon();
    void buildMenu();
    QAction* addCommand(const char* title, Command command);
    QAction* addHotkeyItem(const char* title, Command command, HotkeyAction action);
    void addModeItems();
    void checkCurrentMode();
    void emitCommand(Command command);

    std::map<TranslationMode, QAction*> modeItems_;
    QActionGroup* modeGroup_ = nullptr;
    std::map<Command, QAction*> commandItems_;
    std::vector<std::pair<QAction*, HotkeyAction>> hotkeyItems_;
    std::map<QAction*, QString> titles_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    mutable std::map<bool, QIcon> icons_;
    // The shade the tray's icon was drawn for, so that opening the menu does not resend an
    // unchanged icon.
    std::optional<bool> shownDarkPanel_;
};

std::string_view toRaw(StatusItemController::Command command);

} // namespace quillora::app
