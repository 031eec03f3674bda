#pragma once

#include "core/Hotkeys/HotkeyAction.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillora::platform {
class X11HotkeyGrabber;
}

namespace quillora::app {

// The application's shortcuts, system-wide: one X11 key grab per action whose combination
// holds Ctrl, Alt or Super, and each press turned back into its action on the interface
// thread after the X event has been handled. The composition root owns the one instance.
// Under Wayland nothing can be grabbed: the manager says so once and registers nothing.
// Interface thread only.
class GlobalHotkeyManager {
public:
    GlobalHotkeyManager();
    ~GlobalHotkeyManager();
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    // Receives every recognised press; without one presses are dropped.
    void setHandler(std::function<void(HotkeyAction)> handler) { handler_ = std::move(handler); }

    // Replaces every registration with those of `combos`; entries that are no global hot key
    // (no Ctrl, Alt or Super) are skipped silently. Each registration takes a new identifier,
    // also when it fails, so a press of an earlier set is never mistaken for a newer action.
    void reload(const HotkeyMap& combos);
    // The press of a registration: calls the handler with its action; an unknown identifier
    // (an older set's) or a missing handler does nothing.
    void handle(std::uint32_t id);

    // Why each action of the last reload has no global shortcut, in Chinese, for the
    // shortcuts page ("快捷键 Ctrl+Alt+D 已被其他程序占用，请换一个组合").
    const std::map<HotkeyAction, std::string>& registrationProblems() const { return problems_; }
    // Why no shortcut can be registered at all (not an X11 session); absent on X11.
    const std::optional<std::string>& unavailableReason() const { return unavailable_; }

    std::size_t registeredCount() const { return actionByID_.size(); }
    std::uint32_t nextID() const { return nextID_; }
    // The identifier of an action's current registration, or absent.
    std::optional<std::uint32_t> identifier(HotkeyAction action) const;

private:
    std::function<void(HotkeyAction)> handler_;
    std::map<HotkeyAction, std::uint32_t> refs_;
    std::map<std::uint32_t, HotkeyAction> actionByID_;
    std::uint32_t nextID_ = 1;
    std::unique_ptr<platform::X11HotkeyGrabber> grabber_;
    std::map<HotkeyAction, std::string> problems_;
    std::optional<std::string> unavailable_;

    void registerHotkey(HotkeyAction action, const KeyCombo& combo);
    void unregisterAll();
};

} // namespace quillora::app
