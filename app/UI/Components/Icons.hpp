#pragma once

#include <QColor>
#include <QIcon>

#include <array>
#include <string_view>
#include <vector>

// Every icon the program shows, from one place: the desktop's icon theme when it has the
// symbol, otherwise the program's own SVG under icons/ of its bundled data (resources/icons/
// in the source tree, share/quillora/icons/ installed). Never a style's standard pixmap and
// never a letter: a bare X server has no icon theme, and a stand-in glyph tells the user
// nothing about what a button does.
namespace quillora::app::icons {

// What an icon stands for, not how it looks.
enum class Symbol {
    speak,
    copy,
    compare,
    continueCapture,
    aiActions,
    pin,
    close,
    fullWindow,
    expand,
    collapse,
    compactWindow,
    history,
    modelMarket,
    settings,
    reader,
    swapLanguages,
    ready,
    addSlot,
    warning,
    fallbackNotice,
    mainWindow,
    translateClipboard,
    screenshot,
    typing,
    vocabulary,
    privacyReport,
    help,
    about,
    quit,
    remove,
    favorite,
    notFavorite,
    onDevice,
    memory,
    cloud,
    search,
    more,
    review,
    exportFile,
    done,
    inUse,
    download,
    hint,
    unavailable,
    speakSlowly,
    speakRepeatedly,
    accelerated,
    visible,
    // The built-in AI actions, each by what it does.
    actionTranslate,
    actionPolish,
    actionCasual,
    actionGrammar,
    actionSummary,
    actionExpand,
    actionCondense,
    actionFormalTone,
    actionCode,
    actionReply,
    // The pages of the settings window, and a shortcut's clear button.
    services,
    shortcuts,
    privacy,
    glossary,
    clear,
    // Beside a setting: what it does.
    explain,
    // The services of the settings' service lists, each by the service it stands for, and
    // the button that hides a revealed credential.
    serviceFast,
    serviceLocalModel,
    serviceOnlineDictionary,
    serviceSystemDictionary,
    serviceCaiyun,
    serviceVolcengine,
    serviceOpenAI,
    serviceGemini,
    serviceDeepSeek,
    serviceOllama,
    serviceCustom,
    serviceTextRecognition,
    serviceSystemVoice,
    serviceOther,
    conceal,
    // The reader: its document, run, layout and font-size controls and a row's actions.
    newDocument,
    openFile,
    pauseRun,
    retryUnfinished,
    layoutStacked,
    layoutSideBySide,
    layoutTranslationOnly,
    fontSmaller,
    fontLarger,
    retranslate,
    switchEngine,
    copySource,
    chosen,
};

inline constexpr std::array allSymbols = {
    Symbol::speak,
    Symbol::copy,
    Symbol::compare,
    Symbol::continueCapture,
    Symbol::aiActions,
    Symbol::pin,
    Symbol::close,
    Symbol::fullWindow,
    Symbol::expand,
    Symbol::collapse,
    Symbol::compactWindow,
    Symbol::history,
    Symbol::modelMarket,
    Symbol::settings,
    Symbol::reader,
    Symbol::swapLanguages,
    Symbol::ready,
    Symbol::addSlot,
    Symbol::warning,
    Symbol::fallbackNotice,
    Symbol::mainWindow,
    Symbol::translateClipboard,
    Symbol::screenshot,
    Symbol::typing,
    Symbol::vocabulary,
    Symbol::privacyReport,
    Symbol::help,
    Symbol::about,
    Symbol::quit,
    Symbol::remove,
    Symbol::favorite,
    Symbol::notFavorite,
    Symbol::onDevice,
    Symbol::memory,
    Symbol::cloud,
    Symbol::search,
    Symbol::more,
    Symbol::review,
    Symbol::exportFile,
    Symbol::done,
    Symbol::inUse,
    Symbol::download,
    Symbol::hint,
    Symbol::unavailable,
    Symbol::speakSlowly,
    Symbol::speakRepeatedly,
    Symbol::accelerated,
    Symbol::visible,
    Symbol::actionTranslate,
    Symbol::actionPolish,
    Symbol::actionCasual,
    Symbol::actionGrammar,
    Symbol::actionSummary,
    Symbol::actionExpand,
    Symbol::actionCondense,
    Symbol::actionFormalTone,
    Symbol::actionCode,
    Symbol::actionReply,
    Symbol::services,
    Symbol::shortcuts,
    Symbol::privacy,
    Symbol::glossary,
    Symbol::clear,
    Symbol::explain,
    Symbol::serviceFast,
    Symbol::serviceLocalModel,
    Symbol::serviceOnlineDictionary,
    Symbol::serviceSystemDictionary,
    Symbol::serviceCaiyun,
    Symbol::serviceVolcengine,
    Symbol::serviceOpenAI,
    Symbol::serviceGemini,
    Symbol::serviceDeepSeek,
    Symbol::serviceOllama,
    Symbol::serviceCustom,
    Symbol::serviceTextRecognition,
    Symbol::serviceSystemVoice,
    Symbol::serviceOther,
    Symbol::conceal,
    Symbol::newDocument,
    Symbol::openFile,
    Symbol::pauseRun,
    Symbol::retryUnfinished,
    Symbol::layoutStacked,
    Symbol::layoutSideBySide,
    Symbol::layoutTranslationOnly,
    Symbol::fontSmaller,
    Symbol::fontLarger,
    Symbol::retranslate,
    Symbol::switchEngine,
    Symbol::copySource,
    Symbol::chosen,
};

// The icon-theme names tried for `symbol`, in order (freedesktop names first, then the names
// other common themes use for the same thing).
const std::vector<std::string_view>& themeNames(Symbol symbol);
// The bundled file's name inside icons/, e.g. "edit-copy.svg".
std::string_view bundledFile(Symbol symbol);

// The theme's icon when the current theme has one of themeNames(), else the bundled SVG,
// drawn at every size asked in the application palette's current colours: text colour, the
// disabled text colour when disabled, the highlighted-text colour when selected, and the
// highlight colour in the "on" state (a checked toggle such as the pin). Null only when the
// bundled file is missing (logged once).
QIcon icon(Symbol symbol);
// The same, but the bundled SVG is drawn in `colour` whatever the state (the warning sign
// beside an error text in the error colour).
QIcon tinted(Symbol symbol, const QColor& colour);
// Always the bundled SVG, whatever the theme has; for tests and captures.
QIcon bundled(Symbol symbol);
// Always the bundled SVG in `colour`: a mark drawn on a coloured tile (a service's icon),
// where a theme's icon would keep colours of its own and vanish into the tile.
QIcon mark(Symbol symbol, const QColor& colour);

// The program's own icon, in its own colours whatever the palette: icons/quillora.svg, the
// file installed for the desktop under applicationIconName, which the launcher entry names.
// The about box and onboarding show it. Null only when the file is missing (logged once).
QIcon application();
inline constexpr const char* applicationIconName = "quillora";

// Whether `icon` was drawn from one of the bundled files.
bool isBundled(const QIcon& icon);

} // namespace quillora::app::icons
