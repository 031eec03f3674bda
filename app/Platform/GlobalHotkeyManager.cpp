/*
 * Turns key combinations into X11 grabs and each reported press back into an action. The
 * constructor either creates the grabber or records why there is none; reload then empties both
 * maps and fills them again from the new set. The two maps mirror each other, action to identifier
 * and identifier to action, and hold successful grabs only. A press comes in as a bare number
 * through the grabber's callback, and handle looks it up before calling the handler.
 */
#include "app/Platform/GlobalHotkeyManager.hpp"

#include "app/Platform/DesktopSession.hpp"

#include "core/Logging/Log.hpp"
#include "platform/x11/X11HotkeyGrabber.hpp"

namespace quillora::app {

using platform::X11HotkeyGrabber;

GlobalHotkeyManager::GlobalHotkeyManager() {
    if (!X11HotkeyGrabber::isAvailable()) {
        if (DesktopSession::current().isWayland()) {
            unavailable_ = "当前桌面会话不是 X11（如 Wayland），无法注册全局快捷键；"
                           "可在系统设置的键盘快捷键中绑定翎澜的 D-Bus 动作";
            Log::capture().notice("%{public}s", *unavailable_);
        } else {
            // Qt runs without a window system here (the offscreen terminal modes): there is
            // nothing to grab and nothing the user needs to be warned of.
            unavailable_ = "当前没有 X11 显示连接，未注册全局快捷键";
            Log::capture().debug("%{public}s", *unavailable_);
        }
        return;
    }
    // The callback keeps a plain pointer to this object, which can be neither copied nor moved.
    // The grabber is declared after the maps and the handler, so it is destroyed before them.
    grabber_ = std::make_unique<X11HotkeyGrabber>([this](std::uint32_t id) { handle(id); });
}

// Defined here because destroying the unique_ptr needs the complete grabber type, which the header
// only forward-declares.
GlobalHotkeyManager::~GlobalHotkeyManager() = default;

void GlobalHotkeyManager::reload(const HotkeyMap& combos) {
    unregisterAll();
    problems_.clear();
    if (!grabber_) return;
    grabber_->refreshKeyboardMapping();
    for (const auto& [action, combo] : combos)
        if (combo.isValidGlobalHotkey()) registerHotkey(action, combo);
}

void GlobalHotkeyManager::registerHotkey(HotkeyAction action, const KeyCombo& combo) {
    // Taken before the outcome is known, and a reload does not reset the counter. If the first
    // reload uses 1 and 2, the next starts at 3, and a late press of 2 finds no entry in handle.
    const std::uint32_t id = nextID_++;
    const auto result = grabber_->grab(id, combo);
    const std::string display = combo.displayString();
    if (result.status == X11HotkeyGrabber::Status::grabbed) {
        refs_[action] = id;
        actionByID_[id] = action;
        Log::capture().debug("注册快捷键 %{public}s=%{public}s", toRaw(action), display);
        return;
    }
    switch (result.status) {
    case X11HotkeyGrabber::Status::inUse:
        problems_[action] = "快捷键 " + display + " 已被其他程序占用，请换一个组合";
        break;
    case X11HotkeyGrabber::Status::unmappedKey:
        problems_[action] = "当前键盘布局中没有快捷键 " + display + " 的按键，请换一个组合";
        break;
    default:
        problems_[action] =
            "快捷键 " + display + " 注册失败（X11 错误 " + std::to_string(result.errorCode) + "）";
        break;
    }
    // status: the X error code; -1 when the key has no key on this keyboard.
    const int status =
        result.status == X11HotkeyGrabber::Status::unmappedKey ? -1 : result.errorCode;
    Log::capture().error("注册快捷键失败 %{public}s status=%d", toRaw(action), status);
}

void GlobalHotkeyManager::unregisterAll() {
    if (grabber_) grabber_->ungrabAll();
    refs_.clear();
    actionByID_.clear();
}

void GlobalHotkeyManager::handle(std::uint32_t id) {
    auto it = actionByID_.find(id);
    if (it == actionByID_.end() || !handler_) return;
    handler_(it->second);
}

std::optional<std::uint32_t> GlobalHotkeyManager::identifier(HotkeyAction action) const {
    if (auto it = refs_.find(action); it != refs_.end()) return it->second;
    return std::nullopt;
}

} // namespace quillora::app
