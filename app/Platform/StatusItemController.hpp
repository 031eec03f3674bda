#pragma once

#include "core/Logging/Log.hpp" // before Qt: Qt's `emit` macro clashes with Log's members

#include "core/Config/AppSettings.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/Models/TranslationMode.hpp"

#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string_view>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quillora::app {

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
        Command::mainWindow, Command::translateClipboard, Command::screenshot,  Command::input,
        Command::reader,     Command::history,            Command::vocabulary,  Command::modelMarket,
        Command::settings,   Command::about,              Command::setModeFast, Command::setModePrivacy,
        Command::setModePro, Command::privacyReport,      Command::help,
    };

    StatusItemController();
    ~StatusItemController() override;

    std::function<void(Command)> onCommand;
    std::function<TranslationMode()> currentMode;
    std::function<AppSettings::MenuBarClickAction()> leftClickAction;
    std::function<HotkeyMap()> hotkeyProvider;

    // Puts the icon into the tray (when a tray host is there or appears later).
    void show();
    // What a plain (left) click on the icon does: a command, or the menu.
    void iconClicked();
    // Ticks the current mode and writes the current shortcuts beside their items; runs each
    // time the menu opens.
    void refreshMenu();
    QAction* modeItem(TranslationMode mode) const;
    // The items that show a shortcut hint, with their actions, in menu order.
    const std::vector<std::pair<QAction*, HotkeyAction>>& hotkeyItems() const { return hotkeyItems_; }
    QAction* commandItem(Command command) const;
    bool isTrayHostAvailable() const;
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    QMenu* menu() const { return menu_.get(); }

private:
    void buildMenu();
    QAction* addCommand(const char* title, Command command);
    QAction* addHotkeyItem(const char* title, Command command, HotkeyAction action);
    void emitCommand(Command command);

    std::map<TranslationMode, QAction*> modeItems_;
    std::map<Command, QAction*> commandItems_;
    std::vector<std::pair<QAction*, HotkeyAction>> hotkeyItems_;
    std::map<QAction*, QString> titles_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

std::string_view toRaw(StatusItemController::Command command);

} // namespace quillora::app
