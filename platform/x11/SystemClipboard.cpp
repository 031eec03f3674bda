#include "platform/x11/SystemClipboard.hpp"

#include "platform/x11/QtX11Connection.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quillora::platform {
namespace {
QClipboard::Mode qtMode(SystemClipboard::Mode mode) {
    return mode == SystemClipboard::Mode::clipboard ? QClipboard::Clipboard : QClipboard::Selection;
}

QClipboard* qtClipboard() {
    return qGuiApp ? QGuiApplication::clipboard() : nullptr;
}

constexpr const char* passwordHint = "x-kde-passwordManagerHint";

// XFixes' SelectionNotify, laid out as the protocol sends it (the xcb-xfixes headers are not
// needed for one event).
struct XFixesSelectionNotify {
    std::uint8_t responseType;
    std::uint8_t subtype; // 0: a client set a new owner
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t owner;
    std::uint32_t selection;
    std::uint32_t timestamp;
    std::uint32_t selectionTimestamp;
};
constexpr std::uint8_t setSelectionOwner = 0;
} // namespace

SystemClipboard::SystemClipboard(QObject* parent) : QObject(parent) {
    if (QClipboard* clipboard = qtClipboard())
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) ++changeCount_;
        });
    // Qt's X11 clipboard drops a new owner whose time is not later than that of its own last
    // write (the same millisecond; a clipboard manager taking over with our write's time),
    // though the server gave that owner the clipboard. Qt has asked for the owner changes
    // already; what it drops is counted here.
    xcb_connection_t* c = qtX11Connection();
    if (!c) return;
    auto* xfixes = xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    if (xfixes && xfixes->present && atom) {
        xfixesNotify_ = xfixes->first_event; // SelectionNotify is the extension's event 0
        clipboardAtom_ = atom->atom;
        const xcb_setup_t* setup = xcb_get_setup(c);
        ownIDBase_ = setup->resource_id_base;
        ownIDMask_ = setup->resource_id_mask;
        qGuiApp->installNativeEventFilter(this);
        filtering_ = true;
    }
    std::free(xfixes);
    std::free(atom);
}

SystemClipboard::~SystemClipboard() {
    if (filtering_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool SystemClipboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != xfixesNotify_) return false;
    XFixesSelectionNotify notify;
    std::memcpy(&notify, message, sizeof notify);
    if (notify.subtype != setSelectionOwner || notify.selection != clipboardAtom_ ||
        notify.owner == XCB_NONE)
        return false;
    // A window of this connection: one of the program's own writes, counted as it was made.
    if ((notify.owner & ~ownIDMask_) == ownIDBase_) return false;
    // Qt handles the event right after this filter and, when it takes the change, counts it
    // through `changed`; the queued look comes after that.
    const std::uint64_t seen = changeCount_.load();
    QMetaObject::invokeMethod(
        this,
        [this, seen] {
            if (changeCount_.load() == seen) ++changeCount_;
        },
        Qt::QueuedConnection);
    return false;
}

bool SystemClipboard::isMarkedSecret(Mode mode) const {
    QClipboard* clipboard = qtClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(qtMode(mode)) : nullptr;
    return data && data->hasFormat(passwordHint) &&
           data->data(passwordHint).trimmed() == QByteArrayLiteral("secret");
}

std::optional<std::string> SystemClipboard::text(Mode mode) const {
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return std::nullopt;
    if (mode == Mode::selection && !clipboard->supportsSelection()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(qtMode(mode));
    if (!data || !data->hasText()) return std::nullopt;
    if (isMarkedSecret(mode)) return std::nullopt;
    return data->text().toStdString();
}

std::vector<std::string> SystemClipboard::localFiles(Mode mode) const {
    std::vector<std::string> files;
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return files;
    if (mode == Mode::selection && !clipboard->supportsSelection()) return files;
    const QMimeData* data = clipboard->mimeData(qtMode(mode));
    if (!data || !data->hasUrls() || isMarkedSecret(mode)) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

ClipboardSnapshot SystemClipboard::snapshot() const {
    ClipboardSnapshot snapshot;
    QClipboard* clipboard = qtClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data) return snapshot;
    for (const QString& format : data->formats()) {
        // Qt's own image format is synthesised from the image/* ones on reading.
        if (format.startsWith(QLatin1String("application/x-qt-image"))) continue;
        const QByteArray bytes = data->data(format);
        // A format the owner cannot deliver is left out, as if the item lacked it.
        if (bytes.isNull()) continue;
        snapshot.formats.emplace_back(format.toStdString(), bytes);
    }
    return snapshot;
}

bool SystemClipboard::restore(const ClipboardSnapshot& snapshot) {
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return false;
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
    } else {
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : snapshot.formats)
            data->setData(QString::fromStdString(format), bytes);
        clipboard->setMimeData(data, QClipboard::Clipboard);
    }
    ownChangeCount_ = changeCount_.load();
    return true;
}

void SystemClipboard::writeText(const std::string& text) {
    if (QClipboard* clipboard = qtClipboard())
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    ownChangeCount_ = changeCount_.load();
}

SystemClipboard::ProgramChange::ProgramChange(SystemClipboard& clipboard) : clipboard_(clipboard) {
    ++clipboard_.programChanges_;
}

SystemClipboard::ProgramChange::~ProgramChange() {
    clipboard_.ownChangeCount_ = clipboard_.changeCount_.load();
    --clipboard_.programChanges_;
}

} // namespace quillora::platform
