#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMimeData>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillora::platform {

// Every format of the clipboard at one moment, in the owner's order: what a simulated copy
// saves and puts back.
struct ClipboardSnapshot {
    std::vector<std::pair<std::string, QByteArray>> formats;
    // Formats the owner offered that were not saved: together with the others they would
    // have gone beyond the reader's byte limit.
    std::vector<std::string> leftOut;
    bool isEmpty() const { return formats.empty(); }
};

// The desktop clipboard (CLIPBOARD) and the X11 PRIMARY selection over QClipboard, with a
// change count in place of the pasteboard's and a record of the program's own writes.
// Made after the QGuiApplication (it counts changes from then on), used and destroyed on
// the interface thread, except the members marked thread-safe.
// Another program's content is never read through Qt, which waits on the interface thread
// for an owner that does not answer: it is read over a connection of its own
// (X11SelectionReader), with a short limit, and a read that runs out of it gives nothing.
// The program's own content is answered from what the program put there, as Qt holds it,
// never by a Qt read that would meet another owner who took the selection in between.
// X11 clipboard content dies with its owner: a restored snapshot lives while this process
// runs.
class SystemClipboard : public QObject, private QAbstractNativeEventFilter {
public:
    enum class Mode { clipboard, selection };

    explicit SystemClipboard(QObject* parent = nullptr);
    ~SystemClipboard() override;

    // Thread-safe. Grows by one for each change of CLIPBOARD, whoever made it (ours too).
    std::uint64_t changeCount() const { return changeCount_.load(); }
    // Thread-safe. The change count right after the program's latest own write (writeText,
    // restore, or the end of a ProgramChange); 0 before any.
    std::uint64_t ownChangeCount() const { return ownChangeCount_.load(); }
    // Thread-safe. True while a simulated copy has the clipboard on loan.
    bool isProgramChangeInProgress() const { return programChanges_.load() > 0; }

    // The plain text of the clipboard or of PRIMARY; absent when there is none, when the
    // content is marked secret by a password manager, or when its owner did not answer in
    // time. Thread-safe; blocks the caller while the owner answers (at most about a second
    // per answer), so the interface thread calls readText instead.
    std::optional<std::string> text(Mode mode) const;
    // text() without waiting: `done` gets the answer later (never inline), on the interface
    // thread, unless this clipboard is gone by then. Interface thread.
    void readText(Mode mode, std::function<void(std::optional<std::string>)> done);
    // The local files of the content's text/uri-list (what a file manager's copy offers), in
    // order; empty when there is none, the content is marked secret or the owner did not
    // answer in time. Thread-safe, and blocks as text() does.
    std::vector<std::string> localFiles(Mode mode) const;

    // Every format of the clipboard, the text ones as one "text/plain" in UTF-8, all of them
    // together within the reader's byte limit (those beyond it are named in `leftOut`).
    // Absent when the owner did not answer in time: nothing is known that could be put back.
    // Thread-safe, and blocks as text() does.
    std::optional<ClipboardSnapshot> snapshot() const;
    // Puts a snapshot back as the program's own write: an empty snapshot clears the clipboard.
    // False when no clipboard is reachable.
    bool restore(const ClipboardSnapshot& snapshot);
    // The program's own copy of a text.
    void writeText(const std::string& text);

    // Marks every clipboard change from construction to destruction as the program's own
    // (the target's answer to a simulated Ctrl+C, then the restore). Thread-safe.
    class ProgramChange {
    public:
        explicit ProgramChange(SystemClipboard& clipboard);
        ~ProgramChange();
        ProgramChange(const ProgramChange&) = delete;
        ProgramChange& operator=(const ProgramChange&) = delete;

    private:
        SystemClipboard& clipboard_;
    };

private:
    // The content the program itself put on the selection, while Qt still holds it for the
    // program; null otherwise. Without X11 (the clipboard lives in this process) Qt's content.
    // Never asks another program. Interface thread.
    const QMimeData* ownContent(Mode mode) const;
    // Qt tells of each own write and each loss through `changed`: keeps `own_` in step.
    void noteOwner(Mode mode);
    // ownContent(), read as text(), localFiles() and snapshot() read. Interface thread.
    std::optional<std::string> ownText(Mode mode) const;
    std::vector<std::string> ownLocalFiles(Mode mode) const;
    std::optional<ClipboardSnapshot> ownSnapshot() const;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X connection's facts the filter needs (xcb only; zero elsewhere).
    std::uint8_t xfixesNotify_ = 0;
    std::uint32_t clipboardAtom_ = 0;
    std::uint32_t ownIDBase_ = 0;
    std::uint32_t ownIDMask_ = 0;
    bool filtering_ = false;
    bool x11_ = false;
    // X11: what the program put on CLIPBOARD and PRIMARY, as Qt holds it (Qt deletes it when
    // another owner takes the selection); null when another program owns it. Interface thread.
    QPointer<const QMimeData> own_[2];
    // Expires with this object: how a read finished elsewhere learns that it is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::atomic<std::uint64_t> changeCount_{0};
    std::atomic<std::uint64_t> ownChangeCount_{0};
    std::atomic<int> programChanges_{0};
};

} // namespace quillora::platform
