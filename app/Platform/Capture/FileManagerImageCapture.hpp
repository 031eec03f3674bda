#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Clock.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QWidget;

namespace quillora::platform {
class SystemClipboard;
}

namespace quillora::app {

// An image file the user pointed at, read and decoded off the interface thread.
struct ChosenImage {
    std::string path;
    // Null when the file could not be read (gone, not a regular file, larger than
    // ImageFileTypes::maxFileBytes) or decoded.
    std::shared_ptr<const Bitmap> pixels;
    // Why it was not read, for the user, when that is known (the file larger than the bound,
    // memory ran out, no thread to read on, the read not done within the limit); empty when the
    // file is gone or not an image it can decode.
    std::string failure = {};
};

// What the look for an image file is doing while its answer is not in yet.
enum class ImageFileStep {
    // A file is being looked for or read (the offered one, or the one chosen).
    reading,
    // The file chooser is on screen.
    asking,
};

using ImageFileAnswer = std::function<void(std::optional<ChosenImage> image)>;
using ImageFileProgress = std::function<void(ImageFileStep step)>;

// The image file the user means for image OCR. Linux file managers do not tell other programs
// what is selected in them, but their copy puts the files on the clipboard as a text/uri-list,
// and paths copied as text are lines of it: those are taken first, from the clipboard, then
// from the PRIMARY selection. Without one, a file chooser asks. Interface thread only, but for
// offeredImagePaths.
//
// Threads: the selections' owners are other programs that may be slow or hung, so
// chooseImageFile reads them on a thread of its own (runOffMainThread) that holds a share of
// the clipboard and nothing of this object; its answer is posted to the interface thread and
// dropped there once this object is gone. The thread's reads end within the reader's limit and
// hop to the interface thread only for the program's own content, which that thread serves
// from memory: nothing waits in a circle. The file itself is opened, read and decoded on such a
// thread too (the offered one on the thread that found it, a chosen one on a thread of its
// own), so that a name that is or turns into a named pipe, or lies on a slow mount, never holds
// the interface thread, and what was read is what is recognised: nothing opens the file by
// name again. Every such thread answers through runOffMainThread, which turns whatever the work
// throws, and a thread that cannot start, into an answer: the caller is never left waiting
// while this object lives.
//
// Time limit: a look or read (the file system, or the decoder, may never answer) is watched by
// a thread of its own that sleeps out readLimit on the clock and then posts the limit's answer;
// its sleep ends early once the look or read has answered, or this object goes. Both answers
// arrive on the interface thread, where the first one settles the request and the other is
// dropped: a read that answers late opens nothing. A watch that cannot start leaves its look or
// read unstarted, and the user is asked, or told why, as when their own thread does not start.
// Before it asks the file system about a file, the look posts that file's name, so that the
// limit's answer names it. The watch waits only for its clock and its two stops, which stop
// tokens deliver whether they come before or during the sleep; nothing waits for the watch, and
// the stuck read's thread, which holds nothing the interface thread waits for, ends with its
// read (or with the process, within the end bound).
class FileManagerImageCapture {
public:
    // How long the look for a file and the read of the file chosen may take before the user is
    // told that it did not finish and the next command is served: as long as a recognition may
    // run (TesseractTextRecognizer::Options::timeLimit).
    static constexpr std::chrono::seconds readLimit{30};

    // Reads and decodes one file (readImage; tests stand in a slow or failing one). Called on
    // the reading threads; it may throw.
    using Reader = std::function<ChosenImage(const std::string& path)>;

    // `clipboard` is shared (TextCaptureService::makeSharedClipboard, which destroys it on the
    // interface thread) with the reads still out. `clock` times readLimit and must outlive the
    // watches, which end soon after this object.
    explicit FileManagerImageCapture(std::shared_ptr<const platform::SystemClipboard> clipboard,
                                     Reader reader = &FileManagerImageCapture::readImage,
                                     Clock& clock = Clock::system())
        : clipboard_(std::move(clipboard)), reader_(std::move(reader)), clock_(&clock) {}
    // Ends the watches; reads still out answer no one.
    ~FileManagerImageCapture() { ending_.request_stop(); }
    FileManagerImageCapture(const FileManagerImageCapture&) = delete;
    FileManagerImageCapture& operator=(const FileManagerImageCapture&) = delete;

    // The existing image files named by the clipboard, else by PRIMARY: the local files of
    // the uri-list, else the lines of the text, kept when their extension is an image type
    // (ImageFileTypes) and they are regular files, in order. Any thread; it waits for the
    // selections' owners (each read within the reader's limit) and for the file system, so not
    // the interface thread. `touching` hears each path before the file system is asked about it.
    static std::vector<std::string>
    offeredImagePaths(const platform::SystemClipboard& clipboard,
                      const std::function<void(const std::string& path)>& touching = {});

    // The file at `path` read once (a regular file of at most ImageFileTypes::maxFileBytes,
    // checked on the open descriptor) and decoded. Any thread; it waits for the file system, so
    // not the interface thread.
    static ChosenImage readImage(const std::string& path);

    // The first offered image, found and read off the interface thread; without one (or when
    // the look failed, or passed readLimit before it named a file), a file chooser filtered by
    // the image types opens (without blocking) and the chosen file is read off that thread too.
    // `chosen` gets the image (unreadable when its read failed, found no thread or passed
    // readLimit, with the reason), or nothing when the chooser was cancelled or closed; it runs
    // once, later, on the interface thread, never inline, unless this object is gone by then. Until
    // then `progress` hears, on the interface thread, when the chooser opens (asking) and when the
    // file chosen there is being read (reading): the look begins as reading.
    void chooseImageFile(ImageFileAnswer chosen, ImageFileProgress progress = {}) const;

    // The file chooser's name filter: "图片 (*.png *.jpg …)".
    static std::string nameFilter();

private:
    using Answer = std::shared_ptr<ImageFileAnswer>;
    using Progress = std::shared_ptr<ImageFileProgress>;
    // What a look or read needs of this object; none of it is the object.
    struct Context {
        std::weak_ptr<const void> alive;
        Reader reader;
        Clock* clock;
        std::stop_token ending;
    };
    // One look or read under its limit (FileManagerImageCapture.cpp).
    struct Pending;
    using PendingPtr = std::shared_ptr<Pending>;

    static void askForFile(Context context, Answer answer, Progress progress);
    // Starts the watch of `pending`; false when no thread could be started for it.
    static bool watch(const PendingPtr& pending);
    // The limit passed: the file named is unreadable; none named yet, the user is asked.
    static void timedOut(const PendingPtr& pending);
    // `read` at `path`, its exceptions turned into an unreadable image that says why.
    static ChosenImage readAnswering(const Reader& read, const std::string& path);
    // The unreadable image at `path` that a failure of its read (`error`) leaves.
    static ChosenImage unreadable(const std::string& path, std::exception_ptr error);

    std::shared_ptr<const platform::SystemClipboard> clipboard_;
    Reader reader_;
    Clock* clock_;
    std::stop_source ending_;
    // Expires with this object: a read answered after it is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
