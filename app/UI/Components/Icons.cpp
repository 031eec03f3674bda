/*
 * Turns a Symbol into a QIcon. A static table gives each symbol its theme names and its bundled
 * SVG file; icon() and tinted() try the theme names first and fall back to the SVG, while
 * bundled() and mark() go straight to the SVG. The SVG's bytes are read through Resources, kept in
 * a map for the life of the process and handed to a BundledIconEngine, which picks the colour and
 * renders when Qt asks for pixels. Rendered pixmaps go into the application-wide QPixmapCache, so
 * engines with the same icon name share them.
 */
#include "app/UI/Components/Icons.hpp"

#include "core/Base/Resources.hpp"
#include "core/Logging/Log.hpp"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace quillora::app::icons {

namespace {

// One row of the table. The views point at string literals, so they stay valid for the whole run
// and may be handed out freely.
struct Entry {
    // Tried from first to last; the first name the theme has wins.
    std::vector<std::string_view> themeNames;
    // Not always a theme name plus ".svg": serviceFast asks the theme for "weather-storm" but
    // bundles "quillora-bolt.svg". Several symbols may share one file.
    std::string_view file;
};

// Looks up a symbol's row. The returned reference stays valid because the table is static and
// never changes after its first use.
const Entry& entry(Symbol symbol) {
    static const std::map<Symbol, Entry> table = {
        {Symbol::speak, {{"audio-volume-high"}, "audio-volume-high.svg"}},
        {Symbol::copy, {{"edit-copy"}, "edit-copy.svg"}},
        {Symbol::compare, {{"view-split-left-right", "view-dual"}, "view-dual.svg"}},
        {Symbol::continueCapture, {{"zoom-select"}, "zoom-select.svg"}},
        {Symbol::aiActions, {{"tools-wizard"}, "tools-wizard.svg"}},
        {Symbol::pin, {{"window-pin", "view-pin"}, "view-pin.svg"}},
        {Symbol::close, {{"window-close"}, "window-close.svg"}},
        {Symbol::fullWindow, {{"view-fullscreen"}, "view-fullscreen.svg"}},
        {Symbol::expand, {{"go-down"}, "go-down.svg"}},
        {Symbol::collapse, {{"go-up"}, "go-up.svg"}},
        {Symbol::compactWindow, {{"view-restore"}, "view-restore.svg"}},
        {Symbol::history, {{"document-open-recent"}, "document-open-recent.svg"}},
        {Symbol::modelMarket, {{"package-x-generic"}, "package-x-generic.svg"}},
        {Symbol::settings, {{"preferences-system"}, "preferences-system.svg"}},
        {Symbol::reader, {{"accessories-dictionary"}, "accessories-dictionary.svg"}},
        {Symbol::swapLanguages, {{"object-flip-horizontal"}, "object-flip-horizontal.svg"}},
        {Symbol::ready, {{"accessories-character-map"}, "accessories-character-map.svg"}},
        {Symbol::addSlot, {{"list-add"}, "list-add.svg"}},
        {Symbol::warning, {{"dialog-warning"}, "dialog-warning.svg"}},
        {Symbol::fallbackNotice, {{"edit-undo"}, "edit-undo.svg"}},
        {Symbol::mainWindow, {{"window-new"}, "window-new.svg"}},
        {Symbol::translateClipboard, {{"edit-paste"}, "edit-paste.svg"}},
        {Symbol::screenshot,
         {{"applets-screenshooter", "camera-photo"}, "applets-screenshooter.svg"}},
        {Symbol::typing, {{"input-keyboard"}, "input-keyboard.svg"}},
        {Symbol::vocabulary, {{"user-bookmarks"}, "user-bookmarks.svg"}},
        {Symbol::privacyReport, {{"security-high"}, "security-high.svg"}},
        {Symbol::help, {{"help-browser", "help-contents"}, "help-browser.svg"}},
        {Symbol::about, {{"help-about"}, "help-about.svg"}},
        {Symbol::quit, {{"application-exit"}, "application-exit.svg"}},
        {Symbol::remove, {{"user-trash", "edit-delete"}, "user-trash.svg"}},
        {Symbol::favorite, {{"starred", "emblem-favorite"}, "starred.svg"}},
        {Symbol::notFavorite, {{"non-starred"}, "non-starred.svg"}},
        {Symbol::onDevice, {{"computer"}, "computer.svg"}},
        {Symbol::memory, {{"media-flash", "memory"}, "media-flash.svg"}},
        {Symbol::cloud, {{"weather-overcast"}, "weather-overcast.svg"}},
        {Symbol::search, {{"edit-find"}, "edit-find.svg"}},
        {Symbol::more, {{"view-more"}, "view-more.svg"}},
        {Symbol::review, {{"media-playback-start"}, "media-playback-start.svg"}},
        {Symbol::exportFile, {{"document-send", "document-export"}, "document-send.svg"}},
        {Symbol::done, {{"emblem-ok"}, "emblem-ok.svg"}},
        {Symbol::inUse, {{"emblem-default"}, "emblem-default.svg"}},
        {Symbol::download, {{"folder-download"}, "folder-download.svg"}},
        {Symbol::hint, {{"dialog-information"}, "dialog-information.svg"}},
        {Symbol::unavailable, {{"dialog-error"}, "dialog-error.svg"}},
        {Symbol::speakSlowly, {{"power-profile-power-saver"}, "power-profile-power-saver.svg"}},
        {Symbol::speakRepeatedly, {{"media-playlist-repeat"}, "media-playlist-repeat.svg"}},
        {Symbol::accelerated, {{"power-profile-performance"}, "power-profile-performance.svg"}},
        {Symbol::visible, {{"view-reveal"}, "view-reveal.svg"}},
        {Symbol::actionTranslate,
         {{"preferences-desktop-locale", "accessories-character-map"},
          "accessories-character-map.svg"}},
        {Symbol::actionPolish, {{"document-edit", "edit"}, "document-edit.svg"}},
        {Symbol::actionCasual,
         {{"chat-message-new", "internet-group-chat"}, "chat-message-new.svg"}},
        {Symbol::actionGrammar, {{"tools-check-spelling"}, "tools-check-spelling.svg"}},
        {Symbol::actionSummary, {{"view-list", "format-justify-left"}, "view-list.svg"}},
        {Symbol::actionExpand, {{"zoom-in"}, "zoom-in.svg"}},
        {Symbol::actionCondense, {{"zoom-out"}, "zoom-out.svg"}},
        {Symbol::actionFormalTone, {{"avatar-default", "user-info"}, "avatar-default.svg"}},
        {Symbol::actionCode, {{"text-x-script", "applications-development"}, "text-x-script.svg"}},
        {Symbol::actionReply, {{"mail-reply-sender"}, "mail-reply-sender.svg"}},
        {Symbol::services, {{"view-grid", "view-app-grid"}, "view-grid.svg"}},
        {Symbol::shortcuts,
         {{"input-keyboard", "preferences-desktop-keyboard"}, "input-keyboard.svg"}},
        {Symbol::privacy, {{"security-high"}, "security-high.svg"}},
        {Symbol::glossary, {{"accessories-dictionary"}, "accessories-dictionary.svg"}},
        {Symbol::clear, {{"edit-clear"}, "edit-clear.svg"}},
        {Symbol::explain, {{"help-contextual"}, "help-contextual.svg"}},
        {Symbol::serviceFast, {{"weather-storm"}, "quillora-bolt.svg"}},
        {Symbol::serviceLocalModel, {{"cpu"}, "quillora-chip.svg"}},
        {Symbol::serviceOnlineDictionary,
         {{"accessories-dictionary"}, "accessories-dictionary.svg"}},
        {Symbol::serviceSystemDictionary, {{"library"}, "quillora-books.svg"}},
        {Symbol::serviceCaiyun, {{"weather-showers"}, "weather-showers.svg"}},
        {Symbol::serviceVolcengine, {{"fire"}, "quillora-flame.svg"}},
        {Symbol::serviceOpenAI, {{"tools-wizard"}, "tools-wizard.svg"}},
        {Symbol::serviceGemini, {{"diamond"}, "quillora-diamond.svg"}},
        {Symbol::serviceDeepSeek, {{"edit-find"}, "edit-find.svg"}},
        {Symbol::serviceOllama, {{"package-x-generic"}, "package-x-generic.svg"}},
        {Symbol::serviceCustom, {{"applications-utilities"}, "quillora-tools.svg"}},
        {Symbol::serviceTextRecognition, {{"scanner"}, "scanner.svg"}},
        {Symbol::serviceSystemVoice, {{"audio-volume-high"}, "audio-volume-high.svg"}},
        {Symbol::serviceOther, {{"applications-internet"}, "quillora-globe.svg"}},
        {Symbol::conceal, {{"view-conceal"}, "view-conceal.svg"}},
        {Symbol::newDocument, {{"document-new"}, "document-new.svg"}},
        {Symbol::openFile, {{"document-open"}, "document-open.svg"}},
        {Symbol::pauseRun, {{"media-playback-pause"}, "media-playback-pause.svg"}},
        {Symbol::retryUnfinished, {{"edit-redo"}, "edit-redo.svg"}},
        {Symbol::layoutStacked, {{"view-split-top-bottom"}, "view-split-top-bottom.svg"}},
        {Symbol::layoutSideBySide, {{"view-split-left-right", "view-dual"}, "view-dual.svg"}},
        {Symbol::layoutTranslationOnly, {{"format-justify-left"}, "format-justify-left.svg"}},
        {Symbol::fontSmaller, {{"format-font-size-less", "zoom-out"}, "zoom-out.svg"}},
        {Symbol::fontLarger, {{"format-font-size-more", "zoom-in"}, "zoom-in.svg"}},
        {Symbol::retranslate, {{"view-refresh"}, "view-refresh.svg"}},
        {Symbol::switchEngine, {{"emblem-synchronizing"}, "emblem-synchronizing.svg"}},
        {Symbol::copySource, {{"text-x-generic"}, "text-x-generic.svg"}},
        {Symbol::chosen, {{"object-select"}, "object-select.svg"}},
    };
    // at() throws std::out_of_range for a symbol without a row, so a value added to the enum needs
    // a row above before anything asks for its icon.
    return table.at(symbol);
}

// Starts the icon name of every engine built here. isBundled() recognises the program's own icons
// by it, and the colon keeps them apart from the theme names in the table.
constexpr const char* bundledPrefix = "quillora-bundled:";

// Draws one bundled SVG, whose shapes are filled with "currentColor", in a colour picked at
// paint time, so the icon follows the palette (light, dark, disabled, checked) without a
// second set of files. The rendered pixmaps are cached by size and colour.
class BundledIconEngine final : public QIconEngine {
public:
    // `fixed` replaces the palette's colours in every mode but disabled; without it the palette
    // decides.
    BundledIconEngine(QByteArray svg, QString name, std::optional<QColor> fixed)
        : svg_(std::move(svg)), name_(std::move(name)), fixed_(std::move(fixed)) {}

    // Draws the icon as the largest square that fits, centred in `rect`: in a 40x20 rect at the
    // origin the side is 20 and the square starts at x = 10.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The pixmap is rendered in device pixels, then told its ratio, so it stays sharp on
        // scaled screens. A side of 16 at ratio 1.5 renders 24 pixels, which still cover 16
        // logical ones.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        QPixmap image = pixmap(QSize(side, side) * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        QRect target(0, 0, side, side);
        target.moveCenter(rect.center());
        painter->drawPixmap(target, image);
    }

    // Reports the square that pixmap() will render, so a request for 32x16 is answered with 16x16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // Renders the SVG at `size`, in device pixels, or returns the cached rendering. An empty size
    // or an SVG that cannot be read gives a null pixmap; a failed read is not cached, so the next
    // request tries again.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) return {};
        const QColor colour = colourFor(mode, state);
        // The key holds everything that changes the pixels: opaque black at 32 pixels gives
        // "quillora-bundled:edit-copy/32/4278190080". After a palette change the colour differs,
        // so the old pixmap is no longer matched. Two engines with the same name must therefore
        // hold the same SVG.
        const QString key = QStringLiteral("%1/%2/%3").arg(name_).arg(side).arg(colour.rgba());
        QPixmap cached;
        if (QPixmapCache::find(key, &cached)) return cached;
        // A copy, because the replacement below must not touch svg_, which later requests need
        // with "currentColor" still in place.
        QByteArray data = svg_;
        // HexRgb leaves out the alpha, which is applied to the finished image further down.
        data.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
        QBuffer buffer(&data);
        QImageReader reader(&buffer, "svg");
        // Set before reading, so the vector shapes are rasterised at the final size instead of
        // being scaled as pixels afterwards.
        reader.setScaledSize(QSize(side, side));
        QImage image = reader.read();
        if (image.isNull()) return {};
        // DestinationIn keeps the drawn pixels and multiplies their opacity by the fill's alpha: a
        // colour with alpha 128 leaves the icon about half visible. The painter's scope ends
        // before the image is moved from, since it must not outlive the image's pixels.
        if (colour.alpha() < 255) {
            QPainter fade(&image);
            fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            fade.fillRect(image.rect(), QColor(0, 0, 0, colour.alpha()));
        }
        cached = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, cached);
        return cached;
    }

    // QIcon asks for device pixels here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        // `size` already includes the screen's scale, so applying the last argument would enlarge
        // the icon twice.
        return pixmap(size, mode, state);
    }

    // Sizes to offer to callers that ask for a list. pixmap() is not bound to them and renders
    // other sizes as well.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }

    QString key() const override { return QStringLiteral("QuilloraBundledIcon"); }
    QString iconName() override { return name_; }
    bool isNull() override { return svg_.isEmpty(); }
    // Qt calls this when a shared QIcon has to detach. The copy shares the SVG bytes, as
    // QByteArray is implicitly shared.
    QIconEngine* clone() const override { return new BundledIconEngine(*this); }

private:
    // The order decides which rule wins. Disabled comes before the fixed colour, so a tinted icon
    // still greys out with its button. Selected comes before On, so a checked icon in a selected
    // row is not painted in the highlight colour of its own background. The palette is read on
    // each call, so a switch between light and dark shows at the next paint.
    QColor colourFor(QIcon::Mode mode, QIcon::State state) const {
        const QPalette palette = QGuiApplication::palette();
        if (mode == QIcon::Disabled) return palette.color(QPalette::Disabled, QPalette::WindowText);
        if (fixed_) return *fixed_;
        if (mode == QIcon::Selected) return palette.color(QPalette::HighlightedText);
        if (state == QIcon::On) return palette.color(QPalette::Highlight);
        return palette.color(QPalette::WindowText);
    }

    QByteArray svg_;
    QString name_;
    std::optional<QColor> fixed_;
};

// The bytes of a bundled file, read once; empty when it is missing. Interface thread only.
const QByteArray& bundledData(Symbol symbol) {
    // Keyed by symbol, not by file. References into a std::map survive later insertions, so a
    // returned one stays valid while other icons are loaded.
    static std::map<Symbol, QByteArray> loaded;
    if (auto found = loaded.find(symbol); found != loaded.end()) return found->second;
    const std::string name = "icons/" + std::string(entry(symbol).file);
    QByteArray data;
    if (const auto path = Resources::path(name)) {
        QFile file(QString::fromStdString(path->string()));
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
    }
    // A missing path, a failed open and an empty file all end here. The empty result is stored
    // too, so the error is logged once per symbol and the disk is not asked again.
    if (data.isEmpty()) Log::ui().error("缺少内置图标：%{public}s", name);
    return loaded.emplace(symbol, std::move(data)).first->second;
}

// Builds a new icon over the shared bytes, or a null one when the file could not be loaded.
QIcon bundledIcon(Symbol symbol, std::optional<QColor> colour) {
    const QByteArray& data = bundledData(symbol);
    if (data.isEmpty()) return {};
    std::string_view file = entry(symbol).file;
    // Drops the extension: "edit-copy.svg" has 13 characters with the dot at index 9, so 4 go and
    // "edit-copy" is left. Each file name in the table must contain a dot, or the count would
    // exceed the length.
    file.remove_suffix(file.size() - file.rfind('.'));
    const QString name = QString::fromLatin1(bundledPrefix) +
                         QString::fromLatin1(file.data(), static_cast<qsizetype>(file.size()));
    // QIcon takes ownership of the engine.
    return QIcon(new BundledIconEngine(data, name, std::move(colour)));
}

// Returns nothing, rather than a null icon, when the theme has none of the names, which tells the
// callers to fall back to the SVG.
std::optional<QIcon> themeIcon(Symbol symbol) {
    for (std::string_view name : entry(symbol).themeNames) {
        const QString themeName =
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    }
    return std::nullopt;
}

} // namespace

const std::vector<std::string_view>& themeNames(Symbol symbol) {
    return entry(symbol).themeNames;
}

std::string_view bundledFile(Symbol symbol) {
    return entry(symbol).file;
}

// The choice between theme and SVG is made at this call. A bundled icon handed out earlier stays
// bundled if the theme changes later; its owner has to ask again.
QIcon icon(Symbol symbol) {
    if (auto themed = themeIcon(symbol)) return *themed;
    return bundledIcon(symbol, std::nullopt);
}

QIcon tinted(Symbol symbol, const QColor& colour) {
    // A theme icon keeps the colours the theme gave it; `colour` reaches the fallback alone.
    if (auto themed = themeIcon(symbol)) return *themed;
    return bundledIcon(symbol, colour);
}

QIcon bundled(Symbol symbol) {
    return bundledIcon(symbol, std::nullopt);
}

// Skips the theme lookup that tinted() does, so `colour` is sure to reach the drawing.
QIcon mark(Symbol symbol, const QColor& colour) {
    return bundledIcon(symbol, colour);
}

QIcon application() {
    // The initialiser runs once, whether or not the file was found, so a missing file is logged a
    // single time and later calls return a null icon at once.
    static const QByteArray data = [] {
        QByteArray bytes;
        if (const auto path =
                Resources::path(std::string("icons/") + applicationIconName + ".svg")) {
            QFile file(QString::fromStdString(path->string()));
            if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        }
        if (bytes.isEmpty())
            Log::ui().error("缺少程序图标：icons/%{public}s.svg", applicationIconName);
        return bytes;
    }();
    if (data.isEmpty()) return {};
    // No "currentColor" in the file: the engine draws it as drawn, in every state.
    return QIcon(new BundledIconEngine(
        data, QString::fromLatin1(bundledPrefix) + QLatin1String(applicationIconName),
        std::nullopt));
}

bool isBundled(const QIcon& icon) {
    // name() comes from the engine's iconName(). The program's own icon from application() carries
    // the prefix too, so it also counts as bundled.
    return !icon.isNull() && icon.name().startsWith(QLatin1String(bundledPrefix));
}

} // namespace quillora::app::icons
