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

// How the icon is drawn: the bubble in `ink`, and, where the panel's shade is not known, an
// outline of the opposite shade around it and its cut-outs, so that it reads on a light and
// a dark panel alike.
struct IconStyle {
    QColor ink;
    std::optional<QColor> outline;

    bool operator==(const IconStyle& other) const {
        return ink.rgba() == other.ink.rgba() && outline.has_value() == other.outline.has_value() &&
               (!outline || outline->rgba() == other.outline->rgba());
    }
};
// The style for what is known of the panel: the ink the tray publishes for its icons
// decides; else the shade of the desktop's colour scheme picks one of the two inks; else the
// platform palette's shade (only a guess: a bare X server gives every program a light palette
// whatever its panel) picks the ink, and the outline keeps the icon readable either way.
IconStyle iconStyle(const std::optional<QColor>& trayForeground,
                    const std::optional<bool>& schemeIsDark, bool paletteIsDark);
// brandPath() drawn in `style`, scaled to size×size pixels; with an outline, shrunk a little
// so that the outline stays inside the image.
QImage brandImage(int size, const IconStyle& style);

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
    // What is known of the panel the tray icon sits on, each absent (or answering nothing)
    // when nothing says. The tray's own ink for its icons (_NET_SYSTEM_TRAY_COLORS) decides.
    std::function<std::optional<QColor>()> trayForeground;
    // Else whether the desktop's colour scheme is dark, which the panel follows, not the
    // theme this program chose for its windows.
    std::function<std::optional<bool>()> panelIsDark;
    // Else the platform palette's shade picks the ink, and the icon keeps an outline of the
    // other shade, since the palette may not be the panel's. Absent: light.
    std::function<bool()> paletteIsDark;
    std::function<AppSettings::MenuBarClickAction()> leftClickAction;
    std::function<HotkeyMap()> hotkeyProvider;
    // Whether the global hot key of an action is registered now. The menu writes a shortcut
    // beside an item only then: a hint for a key that does nothing (not grabbed, taken by
    // another program, a Wayland session) would mislead. Absent: none is, no hints.
    std::function<bool(HotkeyAction)> isHotkeyRegistered;

    // Puts the icon into the tray (when a tray host is there or appears later).
    void show();
    // Draws the icon in the style of what is known of its panel (trayForeground, panelIsDark,
    // paletteIsDark). Runs on show() and whenever the menu opens; the owner calls it when the
    // desktop's colour scheme changes.
    void refreshIcon();
    // The style the icon is drawn in now.
    trayart::IconStyle currentStyle() const;
    // The tray icon for a panel of that shade: the program's bubble in one ink, the same for
    // every translation mode (the mode shows as the menu's check mark).
    QIcon iconFor(bool darkPanel) const;
    QIcon iconFor(const trayart::IconStyle& style) const;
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
    mutable std::vector<std::pair<trayart::IconStyle, QIcon>> icons_;
    // The style the tray's icon was drawn in, so that opening the menu does not resend an
    // unchanged icon.
    std::optional<trayart::IconStyle> shownStyle_;
};

std::string_view toRaw(StatusItemController::Command command);

} // namespace quillora::app
