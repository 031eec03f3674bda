#pragma once

// Threads: each recognition runs on a thread of its own (runOffMainThread) that owns copies
// of everything it uses (the image, shared pointers to the recogniser, the barcode detector
// and the cloud fallback), so it touches nothing of this object; its result comes back
// to the interface thread and is dropped once this object is gone. Nothing is shared between
// the thread and the interface thread but the atomic count of running recognitions and the
// stop token. The consent question of the cloud fallback waits on that thread, never on the
// interface thread or a pool thread.
//
// Image files: at most one file is read and recognised at a time. A request that comes
// meanwhile waits, holding nothing, and later ones merge into it; it looks for its file when
// the running one has answered (or, when the running one opens the file chooser, that question
// answers it too). That state is the interface thread's alone, and every step answers there by
// construction: a recognition answers through runOffMainThread, whatever its work throws and
// when it cannot start (an empty recognition then); the file's look and read answer the same
// way, and within FileManagerImageCapture::readLimit even when the read itself never does,
// unless that object is gone, and then this one is gone too. So the waiting request is always
// taken up and nothing waits for anything else.

#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Screenshot/ScreenRegion.hpp"
#include "core/OCR/CloudOCRFallback.hpp"
#include "core/Providers/BarcodeDetector.hpp"
#include "core/Providers/TextRecognizer.hpp"

#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The use cases that turn pixels into text: translate a screen region (the screenshot key,
// the tray's "截图翻译", the result card's and the main window's continued capture), copy the
// text and codes of a region to the clipboard without any window (silent OCR), and translate
// an image file the user points at. Every one recognises through recognizePlainText: the
// on-device recogniser first, the enabled cloud service only when that found no text.
// Everything is borrowed or shared for the use case's lifetime. Interface thread only.
class ScreenshotOCR final : public QObject {
    Q_OBJECT
public:
    using TextHandler = std::function<void(const std::string& text)>;

    struct Dependencies {
        // Opens the region picker (ScreenshotSelectionController::selectRegion).
        std::function<void(ScreenRegionCompletion)> selectRegion;
        std::function<bool()> ensureScreenRecording;
        std::shared_ptr<const TextRecognizer> recognizer;
        std::shared_ptr<const BarcodeDetector> barcodes;
        // Null: no cloud fallback.
        std::shared_ptr<const CloudOCRFallback> cloudFallback;
        // Shows a translation where the selection-result style says.
        std::function<void(const std::string& text, bool ocrContinuable)> showTranslation;
        // The program's own clipboard write.
        TextHandler copyToClipboard;
        // A short message to the user (a tray notice); silent OCR never uses it.
        TextHandler notify;
        // The image file the user means, read and decoded off the interface thread
        // (FileManagerImageCapture::chooseImageFile): answers once, with nothing when there is
        // none and the user cancels the question, and tells its steps until then.
        std::function<void(ImageFileAnswer chosen, ImageFileProgress progress)> chooseImageFile;
    };

    explicit ScreenshotOCR(Dependencies dependencies, QObject* parent = nullptr);
    // Stops running recognitions; their results are dropped.
    ~ScreenshotOCR() override;

    // The text of `image`: on the device, else from the cloud fallback; "" when neither finds
    // any. `then` runs on the interface thread, while this object lives.
    void recognizePlainText(const QImage& image, bool needLayout, TextHandler then);
    // Lets the user select a region and hands its recognised text, when there is some, to
    // `completion`. A cancelled selection, an empty capture or no text end it (logged).
    void captureScreenshotText(TextHandler completion);

    void startScreenshotTranslation();
    void startSilentScreenshotOCR();
    // At most one image file is read and recognised at a time; a request meanwhile waits
    // (merged with any later one) and takes the file offered once the running one is done.
    void startFileImageOCR();

    // Recognitions whose threads have not ended yet.
    int recognitionsRunning() const { return runningCount_->load(); }

    // The recognised text first, then every payload, empty parts dropped, joined by "\n".
    static std::string joinedWithPayloads(const std::string& text,
                                          const std::vector<std::string>& payloads);

private:
    struct Recognition {
        std::string text;
        std::vector<std::string> payloads;
        // Why the device could not read every language, when it found no text.
        std::optional<std::string> missingLanguageData;
        // The keyring's sentence, when nothing was read and a cloud service was skipped because
        // the keyring could not give its credential.
        std::optional<std::string> unreadCredential;
    };
    // Recognises (and reads the codes too, with `withCodes`) off the interface thread.
    void recognize(const QImage& image, bool needLayout, bool withCodes,
                   std::function<void(Recognition)> then);
    void recognize(std::shared_ptr<const Bitmap> bitmap, bool needLayout, bool withCodes,
                   std::function<void(Recognition)> then);
    void chooseFile();
    void fileStepChanged(ImageFileStep step);
    void recognizeFile(std::optional<ChosenImage> image);
    // The image file's flow has ended; takes up the request waiting, if any.
    void fileDone();
    // Tells the user which language data is missing, and that the keyring could not give a
    // cloud service's credential, when that is why nothing was read.
    void noticeMissingLanguageData(const Recognition& recognition) const;

    // Counts one recognition for as long as its work is held.
    class RunningMark {
    public:
        explicit RunningMark(std::shared_ptr<std::atomic<int>> count);
        ~RunningMark();
        RunningMark(const RunningMark&) = delete;
        RunningMark& operator=(const RunningMark&) = delete;

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };

    Dependencies deps_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<int>> runningCount_ = std::make_shared<std::atomic<int>>(0);
    std::stop_source stop_;
    // reading: the file is looked for or read; choosing: the file chooser is on screen.
    enum class FileStage { idle, reading, choosing, recognizing };
    FileStage fileStage_ = FileStage::idle;
    // A request for an image file came while one was read or recognised.
    bool fileWaiting_ = false;
};

} // namespace quillora::app
