/*
 * Maps typed preferences to string keys in a borrowed key-value store. Construction registers
 * default values first, and the getters that pass no fallback of their own depend on that step.
 * Enums travel as raw names through enumRead() and the toRaw()/FromRaw pairs at the end, numbers
 * with a range pass through clampedRead() and clampedWrite(), and slot lists are normalised in
 * both directions. Hot keys are one encoded map under a single key, so changing one action
 * decodes, edits and rewrites the whole map. Removing a key is how a value returns to its default.
 */
#include "core/Config/AppSettings.hpp"

#include "core/Base/NotificationHub.hpp"
#include "core/Config/HotkeyMapCodec.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <algorithm>
#include <cmath>

namespace quillora {
namespace {

namespace key {
// These strings are the names under which values are stored. Changing one leaves whatever a user
// saved under the old name unread, and reset() would no longer remove it.
constexpr const char* sourceLanguage = "settings.sourceLanguage";
constexpr const char* targetLanguage = "settings.targetLanguage";
constexpr const char* appearance = "settings.appearance";
constexpr const char* clipboardMonitoring = "settings.clipboardMonitoring";
constexpr const char* privacyMode = "settings.privacyMode";
constexpr const char* launchAtLogin = "settings.launchAtLogin";
constexpr const char* defaultEngineID = "settings.defaultEngineID";
constexpr const char* confirmBeforeCloud = "settings.confirmBeforeCloud";
constexpr const char* hotkeys = "settings.hotkeys";
constexpr const char* hasCompletedOnboarding = "settings.hasCompletedOnboarding";
constexpr const char* preferredLocalModelID = "settings.preferredLocalModelID";
constexpr const char* translationPersona = "settings.translationPersona";
constexpr const char* preferModelMirror = "settings.preferModelMirror";
constexpr const char* vocabularyAutoCapture = "settings.vocabularyAutoCapture";
constexpr const char* doubleTapModifierEnabled = "settings.doubleTapModifierEnabled";
constexpr const char* doubleTapModifier = "settings.doubleTapModifier";
constexpr const char* doubleTapIntervalMs = "settings.doubleTapIntervalMs";
constexpr const char* menuBarLeftClickAction = "settings.menuBarLeftClickAction";
constexpr const char* translationSlots = "settings.translationSlots";
constexpr const char* speechRate = "settings.speechRate";
constexpr const char* ttsServiceID = "settings.ttsServiceID";
constexpr const char* selectionResultStyle = "settings.selectionResultStyle";
constexpr const char* dictionaryCardCollapsed = "settings.dictionaryCardCollapsed";
constexpr const char* ocrStitchHintShown = "settings.ocrStitchHintShown";
constexpr const char* readerEngineID = "settings.readerEngineID";
constexpr const char* readerTargetLanguage = "settings.readerTargetLanguage";
constexpr const char* readerLayout = "settings.readerLayout";
constexpr const char* readerFontSize = "settings.readerFontSize";
} // namespace key

// Zero lies outside both this range and the font range below, which is what lets clampedRead()
// take it as a mark for "unset" without hiding a legal choice.
constexpr double speechRateMin = 0.3, speechRateMax = 0.65, speechRateUnset = 0.5;
constexpr double fontSizeMin = 11, fontSizeMax = 20, fontSizeUnset = 13;
constexpr std::size_t maxSlots = 5;

// A stored 0 is what an unset number reads as, so it means "not chosen". NaN cannot come from
// the file, only from a caller, and reads the same way rather than reaching the speech engine
// or the layout.
double clampedRead(double stored, double unset, double lo, double hi) {
    // The zero test has to come before the clamp, or an unset speech rate would read as the
    // minimum 0.3 instead of 0.5. Other values outside the range are pulled to the nearest end:
    // 0.9 reads 0.65 and 0.1 reads 0.3.
    if (stored == 0 || std::isnan(stored)) return unset;
    return std::clamp(stored, lo, hi);
}

// A caller's 0 is clamped up to the minimum before it is stored, so setSpeechRate(0) saves 0.3 and
// does not turn into "unset". NaN would pass through std::clamp unchanged, so it removes the key
// instead and the next read gives the default.
void clampedWrite(UserDefaults& defaults, const char* k, double value, double lo, double hi) {
    if (std::isnan(value))
        defaults.removeObject(k);
    else
        defaults.set(std::clamp(value, lo, hi), k);
}

// Empty identifiers are skipped before the count is checked, so they use up no slot: seven
// identifiers with one empty leave six, of which the first five are kept in order. The result is
// never empty, so callers may rely on at least one slot.
std::vector<std::string> normalisedSlots(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (id.empty()) continue;
        out.push_back(id);
        if (out.size() == maxSlots) break;
    }
    if (out.empty()) return AppSettings::defaultTranslationSlots();
    return out;
}

// Falls back in two cases: nothing is stored, or the stored name is unknown to `fromRaw`. A stored
// appearance of "sepia" therefore reads as the system appearance; the stored text itself is left
// as it is.
template <class Enum, class FromRaw>
Enum enumRead(const UserDefaults& defaults, const char* k, FromRaw fromRaw, Enum fallback) {
    auto raw = defaults.string(k);
    if (!raw) return fallback;
    return fromRaw(*raw).value_or(fallback);
}

// Inverts toRaw() by trying it on each listed value, so the names are written down once per enum.
// The match is exact and case-sensitive, and a value left out of `all` cannot be read back even
// though toRaw() can write it.
struct RawTable {
    template <class Enum, std::size_t N>
    static std::optional<Enum> find(const std::array<Enum, N>& all, std::string_view raw) {
        for (Enum e : all)
            if (toRaw(e) == raw) return e;
        return std::nullopt;
    }
};

} // namespace

// reset() walks this list, so a new key must be added here as well as in the `key` namespace, or
// its value would survive a reset. The vector is built on the first call and shared by later ones.
const std::vector<std::string>& AppSettings::keys() {
    static const std::vector<std::string> all = {
        key::sourceLanguage,
        key::targetLanguage,
        key::appearance,
        key::clipboardMonitoring,
        key::privacyMode,
        key::launchAtLogin,
        key::defaultEngineID,
        key::confirmBeforeCloud,
        key::hotkeys,
        key::hasCompletedOnboarding,
        key::preferredLocalModelID,
        key::translationPersona,
        key::preferModelMirror,
        key::vocabularyAutoCapture,
        key::doubleTapModifierEnabled,
        key::doubleTapModifier,
        key::doubleTapIntervalMs,
        key::menuBarLeftClickAction,
        key::translationSlots,
        key::speechRate,
        key::ttsServiceID,
        key::selectionResultStyle,
        key::dictionaryCardCollapsed,
        key::ocrStitchHintShown,
        key::readerEngineID,
        key::readerTargetLanguage,
        key::readerLayout,
        key::readerFontSize,
    };
    return all;
}

const std::vector<std::string>& AppSettings::defaultTranslationSlots() {
    static const std::vector<std::string> slots = {EngineIDs::localFast,
                                                   EngineIDs::cambridgeDictionary};
    return slots;
}

bool AppSettings::defaultPreferMirror(const std::optional<std::string>& regionID,
                                      const std::vector<std::string>& preferredLanguages) {
    // The region decides alone when it is "CN"; any other region, or none, leaves the choice to
    // the language.
    if (regionID && *regionID == "CN") return true;
    // front() on an empty vector is undefined, so this check has to come first. Only the first
    // language counts: {"zh-Hans-SG"} gives true, while {"en-US", "zh-Hans"} gives false.
    if (preferredLanguages.empty()) return false;
    const std::string& first = preferredLanguages.front();
    return first.starts_with("zh-Hans") || first.ends_with("-CN");
}

AppSettings::AppSettings(UserDefaults& defaults, const SystemLocale& locale) : defaults_(defaults) {
    registerDefaults(locale);
}

// Several keys are left out on purpose of their getters: a registered reader engine or reader
// target would be found first and cut off the fallback to the general setting. Where a getter
// names its own fallback too, such as "auto" or "zh-Hans", the two values must be changed
// together.
void AppSettings::registerDefaults(const SystemLocale& locale) {
    defaults_.registerDefaults({
        {key::sourceLanguage, "auto"},
        {key::targetLanguage, "zh-Hans"},
        {key::appearance, "system"},
        {key::clipboardMonitoring, false},
        {key::privacyMode, false},
        {key::launchAtLogin, false},
        {key::defaultEngineID, EngineIDs::localFast},
        {key::confirmBeforeCloud, true},
        {key::hasCompletedOnboarding, false},
        {key::preferredLocalModelID, ModelCatalog::recommendedDefault().id},
        {key::translationPersona, "standard"},
        {key::preferModelMirror, defaultPreferMirror(locale.regionID, locale.preferredLanguages)},
        {key::vocabularyAutoCapture, true},
        {key::doubleTapModifierEnabled, false},
        {key::doubleTapModifier, "option"},
        {key::doubleTapIntervalMs, 350},
        {key::menuBarLeftClickAction, "menu"},
        {key::speechRate, 0.5},
    });
}

// The stored text is returned unchecked, so a language code that nothing recognises reaches the
// caller as it was saved.
std::string AppSettings::sourceLanguage() const {
    return defaults_.string(key::sourceLanguage).value_or("auto");
}
void AppSettings::setSourceLanguage(const std::string& v) {
    defaults_.set(v, key::sourceLanguage);
}

std::string AppSettings::targetLanguage() const {
    return defaults_.string(key::targetLanguage).value_or("zh-Hans");
}
void AppSettings::setTargetLanguage(const std::string& v) {
    defaults_.set(v, key::targetLanguage);
}

AppSettings::Appearance AppSettings::appearance() const {
    return enumRead(defaults_, key::appearance, appearanceFromRaw, Appearance::system);
}
// The name is stored rather than the enum's number, so reordering the enum does not change the
// meaning of saved values. The other enum setters do the same.
void AppSettings::setAppearance(Appearance v) {
    defaults_.set(std::string(toRaw(v)), key::appearance);
}

bool AppSettings::clipboardMonitoring() const {
    return defaults_.boolValue(key::clipboardMonitoring);
}
void AppSettings::setClipboardMonitoring(bool v) {
    defaults_.set(v, key::clipboardMonitoring);
}

bool AppSettings::privacyMode() const {
    return defaults_.boolValue(key::privacyMode);
}
void AppSettings::setPrivacyMode(bool v) {
    defaults_.set(v, key::privacyMode);
}

bool AppSettings::launchAtLogin() const {
    return defaults_.boolValue(key::launchAtLogin);
}
void AppSettings::setLaunchAtLogin(bool v) {
    defaults_.set(v, key::launchAtLogin);
}

std::string AppSettings::defaultEngineID() const {
    return defaults_.string(key::defaultEngineID).value_or(EngineIDs::localFast);
}
void AppSettings::setDefaultEngineID(const std::string& v) {
    defaults_.set(v, key::defaultEngineID);
}

// There is no fallback here: the answer true for a user who never chose comes from the value
// registered at construction.
bool AppSettings::confirmBeforeCloud() const {
    return defaults_.boolValue(key::confirmBeforeCloud);
}
void AppSettings::setConfirmBeforeCloud(bool v) {
    defaults_.set(v, key::confirmBeforeCloud);
}

bool AppSettings::hasCompletedOnboarding() const {
    return defaults_.boolValue(key::hasCompletedOnboarding);
}
void AppSettings::setHasCompletedOnboarding(bool v) {
    defaults_.set(v, key::hasCompletedOnboarding);
}

std::string AppSettings::preferredLocalModelID() const {
    return defaults_.string(key::preferredLocalModelID)
        .value_or(ModelCatalog::recommendedDefault().id);
}
void AppSettings::setPreferredLocalModelID(const std::string& v) {
    // The comparison is with the effective value, so picking the recommended model while nothing
    // is stored writes nothing, and the preference keeps following the catalogue.
    if (v == preferredLocalModelID()) return;
    defaults_.set(v, key::preferredLocalModelID);
    // Posted after the write, so an observer that calls preferredLocalModelID() in response reads
    // the new identifier.
    NotificationHub::shared().post(localModelsDidChangeNotification);
}

TranslationPersona AppSettings::translationPersona() const {
    return enumRead(defaults_, key::translationPersona, translationPersonaFromRaw,
                    TranslationPersona::standard);
}
void AppSettings::setTranslationPersona(TranslationPersona v) {
    defaults_.set(std::string(toRaw(v)), key::translationPersona);
}

bool AppSettings::preferModelMirror() const {
    return defaults_.boolValue(key::preferModelMirror);
}
void AppSettings::setPreferModelMirror(bool v) {
    defaults_.set(v, key::preferModelMirror);
}

bool AppSettings::vocabularyAutoCapture() const {
    return defaults_.boolValue(key::vocabularyAutoCapture);
}
void AppSettings::setVocabularyAutoCapture(bool v) {
    defaults_.set(v, key::vocabularyAutoCapture);
}

bool AppSettings::doubleTapModifierEnabled() const {
    return defaults_.boolValue(key::doubleTapModifierEnabled);
}
void AppSettings::setDoubleTapModifierEnabled(bool v) {
    defaults_.set(v, key::doubleTapModifierEnabled);
}

ModifierDoubleTapDetector::Modifier AppSettings::doubleTapModifier() const {
    return enumRead(defaults_, key::doubleTapModifier, doubleTapModifierFromRaw,
                    ModifierDoubleTapDetector::Modifier::option);
}
void AppSettings::setDoubleTapModifier(ModifierDoubleTapDetector::Modifier v) {
    defaults_.set(std::string(toRaw(v)), key::doubleTapModifier);
}

std::int64_t AppSettings::doubleTapIntervalMs() const {
    return defaults_.integer(key::doubleTapIntervalMs);
}
void AppSettings::setDoubleTapIntervalMs(std::int64_t v) {
    // std::int64_t is `long` on 64-bit Linux, a different type from `long long`, so the cast
    // states which integer type is handed to the store.
    defaults_.set(static_cast<long long>(v), key::doubleTapIntervalMs);
}

AppSettings::MenuBarClickAction AppSettings::menuBarLeftClickAction() const {
    return enumRead(defaults_, key::menuBarLeftClickAction, menuBarClickActionFromRaw,
                    MenuBarClickAction::menu);
}
void AppSettings::setMenuBarLeftClickAction(MenuBarClickAction v) {
    defaults_.set(std::string(toRaw(v)), key::menuBarLeftClickAction);
}

// Normalised again on reading, because the stored list may not have come through the setter. A
// missing list becomes an empty one and so ends as the default slots.
std::vector<std::string> AppSettings::translationSlots() const {
    return normalisedSlots(
        defaults_.stringArray(key::translationSlots).value_or(std::vector<std::string>{}));
}
// An empty list is saved as the default slots written out, so "no slots" cannot be stored.
void AppSettings::setTranslationSlots(const std::vector<std::string>& v) {
    defaults_.set(normalisedSlots(v), key::translationSlots);
}

double AppSettings::speechRate() const {
    return clampedRead(defaults_.doubleValue(key::speechRate), speechRateUnset, speechRateMin,
                       speechRateMax);
}
void AppSettings::setSpeechRate(double v) {
    clampedWrite(defaults_, key::speechRate, v, speechRateMin, speechRateMax);
}

// "tts.system" is not among the registered defaults; this fallback is its one source.
std::string AppSettings::ttsServiceID() const {
    return defaults_.string(key::ttsServiceID).value_or("tts.system");
}
void AppSettings::setTTSServiceID(const std::string& v) {
    defaults_.set(v, key::ttsServiceID);
}

AppSettings::SelectionResultStyle AppSettings::selectionResultStyle() const {
    return enumRead(defaults_, key::selectionResultStyle, selectionResultStyleFromRaw,
                    SelectionResultStyle::fullWindow);
}
void AppSettings::setSelectionResultStyle(SelectionResultStyle v) {
    defaults_.set(std::string(toRaw(v)), key::selectionResultStyle);
}

bool AppSettings::dictionaryCardCollapsed() const {
    return defaults_.boolValue(key::dictionaryCardCollapsed);
}
void AppSettings::setDictionaryCardCollapsed(bool v) {
    defaults_.set(v, key::dictionaryCardCollapsed);
}

bool AppSettings::ocrStitchHintShown() const {
    return defaults_.boolValue(key::ocrStitchHintShown);
}
void AppSettings::setOCRStitchHintShown(bool v) {
    defaults_.set(v, key::ocrStitchHintShown);
}

std::string AppSettings::readerEngineID() const {
    // Looked up on each call, so the reader follows later changes of the general engine until it
    // has a value of its own.
    if (auto own = defaults_.string(key::readerEngineID)) return *own;
    return defaults_.string(key::defaultEngineID).value_or(EngineIDs::localFast);
}
void AppSettings::setReaderEngineID(const std::string& v) {
    defaults_.set(v, key::readerEngineID);
}

std::string AppSettings::readerTargetLanguage() const {
    // Same order as for the engine: with "ja" as the general target and nothing stored for the
    // reader, this answers "ja".
    if (auto own = defaults_.string(key::readerTargetLanguage)) return *own;
    return defaults_.string(key::targetLanguage).value_or("zh-Hans");
}
void AppSettings::setReaderTargetLanguage(const std::string& v) {
    defaults_.set(v, key::readerTargetLanguage);
}

ReaderLayout AppSettings::readerLayout() const {
    return enumRead(defaults_, key::readerLayout, readerLayoutFromRaw, ReaderLayout::stacked);
}
void AppSettings::setReaderLayout(ReaderLayout v) {
    defaults_.set(std::string(toRaw(v)), key::readerLayout);
}

// No default is registered for this key, so the 13 comes from clampedRead() alone. A stored 9
// reads 11 and a stored 24 reads 20.
double AppSettings::readerFontSize() const {
    return clampedRead(defaults_.doubleValue(key::readerFontSize), fontSizeUnset, fontSizeMin,
                       fontSizeMax);
}
void AppSettings::setReaderFontSize(double v) {
    clampedWrite(defaults_, key::readerFontSize, v, fontSizeMin, fontSizeMax);
}

HotkeyMap AppSettings::currentHotkeys() const {
    auto stored = defaults_.data(key::hotkeys);
    if (!stored) return defaultHotkeyCombos();
    // The view points into the bytes of `stored`, which must stay alive until decode() returns.
    auto decoded = HotkeyMapCodec::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    if (!decoded) return defaultHotkeyCombos();
    // A combination without Ctrl, Alt or Super (written by an older build or by hand) would
    // grab plain typing system-wide; the action keeps its built-in combination instead.
    const HotkeyMap builtIn = defaultHotkeyCombos();
    // Built from the stored entries alone, so an action missing from them stays without a hot key.
    // An entry that is not valid and has no built-in combination is dropped.
    HotkeyMap result;
    for (const auto& [action, combo] : *decoded) {
        if (combo.isValidGlobalHotkey())
            result[action] = combo;
        else if (auto it = builtIn.find(action); it != builtIn.end())
            result[action] = it->second;
    }
    return result;
}

// Resolves the whole map for one lookup, so the answer has passed the same checks as
// currentHotkeys(). Code that needs many actions should fetch the map once. Absent means the
// action has no hot key.
std::optional<KeyCombo> AppSettings::hotkey(HotkeyAction action) const {
    auto map = currentHotkeys();
    if (auto it = map.find(action); it != map.end()) return it->second;
    return std::nullopt;
}

void AppSettings::setHotkey(const std::optional<KeyCombo>& combo, HotkeyAction action) {
    if (combo) {
        // Checked before anything is read or written, so a refused combination leaves the stored
        // map untouched.
        if (auto refusal = combo->globalHotkeyRefusal()) throw HotkeyRefusedError(*refusal);
    }
    // Starting from the effective map makes the first change write every default that still
    // applies, since a stored map replaces the defaults entirely.
    HotkeyMap map = currentHotkeys();
    if (combo)
        map[action] = *combo;
    else
        map.erase(action);
    defaults_.set(DefaultsValue::data(HotkeyMapCodec::encode(map)), key::hotkeys);
}

// Removing the key, rather than storing the defaults, lets currentHotkeys() take whatever the
// built-in map holds at the time of each read.
void AppSettings::resetHotkeys() {
    defaults_.removeObject(key::hotkeys);
}

// Registered defaults are not touched, so getters answer them at once without a new construction.
void AppSettings::reset() {
    for (const std::string& k : keys())
        defaults_.removeObject(k);
}

std::string_view toRaw(AppSettings::Appearance v) {
    // The names must stand in the enum's order, since its value is the index; a new enumerator
    // needs an entry here and in allAppearances.
    constexpr std::string_view raws[] = {"system", "light", "dark"};
    return raws[static_cast<int>(v)];
}
std::optional<AppSettings::Appearance> appearanceFromRaw(std::string_view raw) {
    return RawTable::find(AppSettings::allAppearances, raw);
}

std::string_view toRaw(AppSettings::MenuBarClickAction v) {
    constexpr std::string_view raws[] = {"menu", "mainWindow", "translateClipboard"};
    return raws[static_cast<int>(v)];
}
std::optional<AppSettings::MenuBarClickAction> menuBarClickActionFromRaw(std::string_view raw) {
    return RawTable::find(AppSettings::allMenuBarClickActions, raw);
}
std::string_view label(AppSettings::MenuBarClickAction v) {
    // Indexed like the raw names above, so both arrays must change together when an action is
    // added or moved.
    constexpr std::string_view labels[] = {"显示菜单", "打开主面板", "翻译剪贴板"};
    return labels[static_cast<int>(v)];
}

std::string_view toRaw(AppSettings::SelectionResultStyle v) {
    // Anything but fullWindow is written as "compactPopup", so a third style would need its own
    // branch here and an entry in `styles` below.
    return v == AppSettings::SelectionResultStyle::fullWindow ? "fullWindow" : "compactPopup";
}
std::optional<AppSettings::SelectionResultStyle> selectionResultStyleFromRaw(std::string_view raw) {
    constexpr std::array styles = {AppSettings::SelectionResultStyle::fullWindow,
                                   AppSettings::SelectionResultStyle::compactPopup};
    return RawTable::find(styles, raw);
}

} // namespace quillora
