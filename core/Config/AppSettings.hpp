#pragma once

#include "core/Config/SystemLocale.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/Hotkeys/ModifierDoubleTapDetector.hpp"
#include "core/LLM/TranslationPersona.hpp"
#include "core/Reader/ReaderLayout.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Posted (no user info) when the installed or the preferred local model changes.
inline constexpr const char* localModelsDidChangeNotification = "qx.localModelsDidChange";

// A combination refused as a global hot key; the message says why, in Chinese.
class HotkeyRefusedError : public DomainError {
public:
    static constexpr const char* domainName = "Quillora.Hotkeys";
    explicit HotkeyRefusedError(std::string message)
        : DomainError(domainName, 1, std::move(message)) {}
};

// The one typed facade over the user's preferences: every "settings." key of the user
// defaults is read and written here and nowhere else. It keeps no copy of any value: each
// getter reads the store and applies its fallback or clamp, each setter writes at once. Any
// number of instances over the same store agree, since all state lives in the store. No lock
// of its own; the compare-then-write of setPreferredLocalModelID and the read-modify-write of
// setHotkey assume one writer at a time (the main thread).
class AppSettings final {
public:
    enum class Appearance { system, light, dark };
    static constexpr std::array<Appearance, 3> allAppearances = {
        Appearance::system, Appearance::light, Appearance::dark};

    // What a left click on the tray icon does.
    enum class MenuBarClickAction { menu, mainWindow, translateClipboard };
    static constexpr std::array<MenuBarClickAction, 3> allMenuBarClickActions = {
        MenuBarClickAction::menu, MenuBarClickAction::mainWindow,
        MenuBarClickAction::translateClipboard};

    // How the result of a captured selection is shown: the main translator window, or the
    // floating panel at the pointer.
    enum class SelectionResultStyle { fullWindow, compactPopup };

    // The 28 keys this facade owns, in the order reset() removes them.
    static const std::vector<std::string>& keys();
    // ["local.fast", "dict.cambridge"].
    static const std::vector<std::string>& defaultTranslationSlots();

    // Whether model downloads should prefer the hub's mirror for a user who never chose: true
    // in region "CN", or when the first preferred language begins "zh-Hans" or ends "-CN"
    // (both case-sensitive).
    static bool defaultPreferMirror(const std::optional<std::string>& regionID,
                                    const std::vector<std::string>& preferredLanguages);

    // Borrows `defaults` for the facade's lifetime and registers the defaults in its
    // registration domain (again on every construction; the mirror default is computed from
    // `locale` each time).
    explicit AppSettings(UserDefaults& defaults,
                         const SystemLocale& locale = SystemLocale::current());

    UserDefaults& defaults() const { return defaults_; }

    std::string sourceLanguage() const;
    void setSourceLanguage(const std::string& value);
    std::string targetLanguage() const;
    void setTargetLanguage(const std::string& value);
    Appearance appearance() const;
    void setAppearance(Appearance value);
    bool clipboardMonitoring() const;
    void setClipboardMonitoring(bool value);
    bool privacyMode() const;
    void setPrivacyMode(bool value);
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);
    std::string defaultEngineID() const;
    void setDefaultEngineID(const std::string& value);
    bool confirmBeforeCloud() const;
    void setConfirmBeforeCloud(bool value);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool value);
    // The stored identifier, else the model catalogue's recommended default.
    std::string preferredLocalModelID() const;
    // Writes and posts localModelsDidChangeNotification only when `value` differs from what
    // the getter answers now.
    void setPreferredLocalModelID(const std::string& value);
    TranslationPersona translationPersona() const;
    void setTranslationPersona(TranslationPersona value);
    bool preferModelMirror() const;
    void setPreferModelMirror(bool value);
    bool vocabularyAutoCapture() const;
    void setVocabularyAutoCapture(bool value);
    bool doubleTapModifierEnabled() const;
    void setDoubleTapModifierEnabled(bool value);
    ModifierDoubleTapDetector::Modifier doubleTapModifier() const;
    void setDoubleTapModifier(ModifierDoubleTapDetector::Modifier value);
    // Milliseconds; stored as it is given (no clamp).
    std::int64_t doubleTapIntervalMs() const;
    void setDoubleTapIntervalMs(std::int64_t value);
    MenuBarClickAction menuBarLeftClickAction() const;
    void setMenuBarLeftClickAction(MenuBarClickAction value);
    // The engines stacked in the main window: empty identifiers dropped, at most five, and
    // the default slots when nothing is left. Duplicates are kept. The setter stores the list
    // normalised the same way.
    std::vector<std::string> translationSlots() const;
    void setTranslationSlots(const std::vector<std::string>& value);
    // 0.3...0.65; a stored 0 (or nothing) reads 0.5. The setter stores the clamped value.
    double speechRate() const;
    void setSpeechRate(double value);
    std::string ttsServiceID() const;
    void setTTSServiceID(const std::string& value);
    SelectionResultStyle selectionResultStyle() const;
    void setSelectionResultStyle(SelectionResultStyle value);
    bool dictionaryCardCollapsed() const;
    void setDictionaryCardCollapsed(bool value);
    bool ocrStitchHintShown() const;
    void setOCRStitchHintShown(bool value);
    // The reader's own engine, else the general default engine, else "local.fast". Setting it
    // never touches the general key.
    std::string readerEngineID() const;
    void setReaderEngineID(const std::string& value);
    // The reader's own target, else the general target, else "zh-Hans".
    std::string readerTargetLanguage() const;
    void setReaderTargetLanguage(const std::string& value);
    ReaderLayout readerLayout() const;
    void setReaderLayout(ReaderLayout value);
    // 11...20 points; a stored 0 (or nothing) reads 13. The setter stores the clamped value.
    double readerFontSize() const;
    void setReaderFontSize(double value);

    // The effective hot-key map: the defaults while nothing (or nothing readable) is stored,
    // else the stored map alone, never merged with the defaults. A stored combination that
    // cannot be a global hot key (no Ctrl, Alt or Super) gives way to the action's default.
    HotkeyMap currentHotkeys() const;
    std::optional<KeyCombo> hotkey(HotkeyAction action) const;
    // Assigns `combo` to `action`, or removes the action's hot key when absent; the whole
    // effective map is stored. Does not look for conflicts. Throws HotkeyRefusedError, and
    // stores nothing, for a combination that cannot be a global hot key.
    void setHotkey(const std::optional<KeyCombo>& combo, HotkeyAction action);
    // Back to the built-in combinations.
    void resetHotkeys();

    // Removes the 28 keys from the persistent domain; keys of other prefixes stay.
    void reset();

private:
    void registerDefaults(const SystemLocale& locale);
    UserDefaults& defaults_;
};

std::string_view toRaw(AppSettings::Appearance value);
std::optional<AppSettings::Appearance> appearanceFromRaw(std::string_view raw);
std::string_view toRaw(AppSettings::MenuBarClickAction value);
std::optional<AppSettings::MenuBarClickAction> menuBarClickActionFromRaw(std::string_view raw);
// "显示菜单", "打开主面板", "翻译剪贴板".
std::string_view label(AppSettings::MenuBarClickAction value);
std::string_view toRaw(AppSettings::SelectionResultStyle value);
std::optional<AppSettings::SelectionResultStyle> selectionResultStyleFromRaw(std::string_view raw);

} // namespace quillora
