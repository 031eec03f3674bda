// Threads: readText starts one background read (X11SelectionReader, which holds no lock)
// that uses only values copied for it, nothing of this object (it carries its address to the
// answer only). The answer is posted to the interface thread (MainThread) and checked there
// against `alive_`, which expires in this object's destruction on that same thread, so the
// check and the use cannot interleave with the destructor. text(),
// localFiles() and snapshot() block their own caller only; they hop to the interface thread
// (a blocking queued call) only for the program's own content, which the interface thread
// serves from `own_` (memory Qt holds) without asking the X server's owner anything, so it
// never waits on another program while a caller waits on it, and no hop is made while
// holding a lock. `own_` is read and written on the interface thread only. No answer is
// lost: each read posts exactly one answer, or none once the clipboard is gone or the
// program's loop has ended (the closed dispatcher drops it).
#include "platform/x11/SystemClipboard.hpp"

#include "platform/x11/InterfaceThread.hpp"
#include "platform/x11/QtX11Connection.hpp"
#include "platform/x11/X11SelectionReader.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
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

int indexOf(SystemClipboard::Mode mode) {
    return mode == SystemClipboard::Mode::clipboard ? 0 : 1;
}

// Whether Qt holds `mode`'s selection for the program (what Qt believes, not the server).
bool qtHolds(const QClipboard& clipboard, SystemClipboard::Mode mode) {
    return mode == SystemClipboard::Mode::clipboard ? clipboard.ownsClipboard()
                                                    : clipboard.ownsSelection();
}

bool markedSecret(const QMimeData& data) {
    return data.hasFormat(passwordHint) &&
           data.data(passwordHint).trimmed() == QByteArrayLiteral("secret");
}

const char* selectionName(SystemClipboard::Mode mode) {
    return mode == SystemClipboard::Mode::clipboard ? "CLIPBOARD" : "PRIMARY";
}

// A read of the mode's selection that stops at an owner of the program's own connection.
X11SelectionReader::Request requestFor(SystemClipboard::Mode mode, std::uint32_t base,
                                       std::uint32_t mask) {
    X11SelectionReader::Request request;
    request.selection = selectionName(mode);
    request.ownerBase = base;
    request.ownerMask = mask;
    return request;
}

std::vector<std::string> localFilesOf(const QList<QUrl>& urls) {
    std::vector<std::string> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

// The lines of a text/uri-list, comments left out.
QList<QUrl> urlsOf(const std::string& uriList) {
    QList<QUrl> urls;
    for (const QByteArray& line : QByteArray::fromStdString(uriList).split('\n')) {
        const QByteArray item = line.trimmed();
        if (item.isEmpty() || item.startsWith('#')) continue;
        urls.push_back(QUrl::fromEncoded(item));
    }
    return urls;
}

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
// The X targets of another program's clipboard as the formats a QMimeData takes back: its
// text targets become one "text/plain" in UTF-8, where the first of them stood (Qt offers it
// again under every text target); the server resources some owners name (a pixmap's id) mean
// nothing once the owner is gone and are left out; the rest keep their names.
ClipboardSnapshot snapshotOf(std::vector<std::pair<std::string, std::string>> targets,
                             std::vector<std::string> leftOut) {
    static const char* const textTargets[] = {
        "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain", "COMPOUND_TEXT"};
    static const char* const resources[] = {"PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW"};
    const auto among = [](const std::string& name, const auto& list) {
        return std::any_of(std::begin(list), std::end(list),
                           [&](const char* item) { return name == item; });
    };
    ClipboardSnapshot snapshot;
    snapshot.leftOut = std::move(leftOut);
    std::optional<std::size_t> textAt;
    int textRank = std::size(textTargets);
    for (auto& [name, bytes] : targets) {
        if (among(name, resources)) continue;
        if (!among(name, textTargets)) {
            snapshot.formats.emplace_back(name, QByteArray::fromStdString(bytes));
            // One copy of each format at a time, not two of the whole clipboard.
            std::string().swap(bytes);
            continue;
        }
        // The best text: the UTF-8 forms before Latin-1 and the vaguer ones.
        const int rank =
            static_cast<int>(std::find_if(std::begin(textTargets), std::end(textTargets),
                                          [&](const char* item) { return name == item; }) -
                             std::begin(textTargets));
        QByteArray text = QByteArray::fromStdString(bytes);
        if (text.endsWith('\0')) text.chop(1);
        if (name == "STRING") text = QString::fromLatin1(text).toUtf8();
        if (!textAt) {
            textAt = snapshot.formats.size();
            snapshot.formats.emplace_back("text/plain", text);
        } else if (rank < textRank) {
            snapshot.formats[*textAt].second = text;
        }
        textRank = std::min(textRank, rank);
    }
    return snapshot;
}

} // namespace

SystemClipboard::SystemClipboard(QObject* parent) : QObject(parent) {
    if (QClipboard* clipboard = qtClipboard())
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) ++changeCount_;
            if (mode == QClipboard::Clipboard || mode == QClipboard::Selection)
                noteOwner(mode == QClipboard::Clipboard ? Mode::clipboard : Mode::selection);
        });
    // Qt's X11 clipboard drops a new owner whose time is not later than that of its own last
    // write (the same millisecond; a clipboard manager taking over with our write's time),
    // though the server gave that owner the clipboard. Qt has asked for the owner changes
    // already; what it drops is counted here.
    xcb_connection_t* c = qtX11Connection();
    if (!c) return;
    x11_ = true;
    const xcb_setup_t* setup = xcb_get_setup(c);
    ownIDBase_ = setup->resource_id_base;
    ownIDMask_ = setup->resource_id_mask;
    auto* xfixes = xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    if (xfixes && xfixes->present && atom) {
        xfixesNotify_ = xfixes->first_event; // SelectionNotify is the extension's event 0
        clipboardAtom_ = atom->atom;
        qGuiApp->installNativeEventFilter(this);
        filtering_ = true;
    }
    std::free(xfixes);
    std::free(atom);
    noteOwner(Mode::clipboard);
    noteOwner(Mode::selection);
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

void SystemClipboard::noteOwner(Mode mode) {
    QPointer<const QMimeData>& own = own_[indexOf(mode)];
    own = nullptr;
    QClipboard* clipboard = qtClipboard();
    if (!x11_ || !clipboard) return;
    // Qt knows without asking the server whether it holds the selection for the program.
    if (!qtHolds(*clipboard, mode)) return;
    // Right after the program's write Qt answers with what the program gave it; should
    // another owner have taken the selection already, Qt gives its stand-in for that owner's
    // content (Qt's internal mime data, read on demand from the owner), which is not ours.
    const QMimeData* data = clipboard->mimeData(qtMode(mode));
    if (data && !data->inherits("QInternalMimeData")) own = data;
}

const QMimeData* SystemClipboard::ownContent(Mode mode) const {
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return nullptr;
    if (!x11_) {
        if (mode == Mode::selection && !clipboard->supportsSelection()) return nullptr;
        return clipboard->mimeData(qtMode(mode));
    }
    // Another owner took it since: Qt has dropped the program's content, or will.
    if (!qtHolds(*clipboard, mode)) return nullptr;
    return own_[indexOf(mode)].data();
}

std::optional<std::string> SystemClipboard::ownText(Mode mode) const {
    const QMimeData* data = ownContent(mode);
    if (!data || !data->hasText() || markedSecret(*data)) return std::nullopt;
    return data->text().toStdString();
}

std::vector<std::string> SystemClipboard::ownLocalFiles(Mode mode) const {
    const QMimeData* data = ownContent(mode);
    if (!data || !data->hasUrls() || markedSecret(*data)) return {};
    return localFilesOf(data->urls());
}

std::optional<std::string> SystemClipboard::text(Mode mode) const {
    if (!x11_) return onInterfaceThread([&] { return ownText(mode); });
    const auto content = X11SelectionReader::read(requestFor(mode, ownIDBase_, ownIDMask_));
    if (content.ownedByProgram) return onInterfaceThread([&] { return ownText(mode); });
    return content.markedSecret ? std::nullopt : content.text;
}

void SystemClipboard::readText(Mode mode, std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<int> alive = alive_;
    if (!x11_) {
        // Nobody to wait for: the clipboard lives in this process. (On X11 only the server
        // knows the owner: Qt can think it owns a selection another program took.)
        QMetaObject::invokeMethod(
            this, [this, mode, done = std::move(done)] { done(ownText(mode)); },
            Qt::QueuedConnection);
        return;
    }
    const X11SelectionReader::Request request = requestFor(mode, ownIDBase_, ownIDMask_);
    // The thread touches nothing of this object: its answer comes back on the interface
    // thread and is dropped there when the clipboard has gone meanwhile.
    const bool started = BackgroundThreads::start([this, request, alive, mode, done] {
        auto content = X11SelectionReader::read(request);
        // Dropped once the program's loop has ended: it never reaches an application object
        // on its way out.
        MainThread::post([this, alive, mode, done, content = std::move(content)] {
            // `alive` expires while this object is destroyed, on this same thread: when it
            // has not, the object is whole.
            if (alive.expired()) return;
            // The program took the selection meanwhile: what it put there.
            if (content.ownedByProgram) {
                done(ownText(mode));
                return;
            }
            done(content.markedSecret ? std::nullopt : content.text);
        });
    });
    // No thread to read on: nothing read, answered later like any read.
    if (!started)
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
}

std::vector<std::string> SystemClipboard::localFiles(Mode mode) const {
    if (!x11_) return onInterfaceThread([&] { return ownLocalFiles(mode); });
    auto request = requestFor(mode, ownIDBase_, ownIDMask_);
    request.withUriList = true;
    const auto content = X11SelectionReader::read(request);
    if (content.ownedByProgram) return onInterfaceThread([&] { return ownLocalFiles(mode); });
    if (content.markedSecret || !content.uriList) return {};
    return localFilesOf(urlsOf(*content.uriList));
}

std::optional<ClipboardSnapshot> SystemClipboard::snapshot() const {
    if (!x11_) return onInterfaceThread([&] { return ownSnapshot(); });
    auto request = requestFor(Mode::clipboard, ownIDBase_, ownIDMask_);
    request.everyFormat = true;
    auto content = X11SelectionReader::read(request);
    if (content.ownedByProgram) return onInterfaceThread([&] { return ownSnapshot(); });
    if (content.timedOut) return std::nullopt;
    return snapshotOf(std::move(content.formats), std::move(content.leftOut));
}

std::optional<ClipboardSnapshot> SystemClipboard::ownSnapshot() const {
    ClipboardSnapshot snapshot;
    const QMimeData* data = ownContent(Mode::clipboard);
    // The program's content went with another owner taking the clipboard in between: nothing
    // is known that could be put back.
    if (!data) {
        if (x11_) return std::nullopt;
        return snapshot;
    }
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
