/*
 * Recognises text in screen regions and image files and hands it to a translation, the clipboard
 * or a caller's handler. Every flow ends up in the bitmap form of recognize, which works on a
 * background thread and answers on the interface thread. The silent and file flows call it
 * directly because they want the codes as well; the others go through recognizePlainText. The file
 * flow is also a small state machine: fileStage_ says where the running request stands,
 * fileWaiting_ remembers that another came, and each of its endings must pass through fileDone.
 */
#include "app/App/ScreenshotOCR.hpp"

#include "core/Base/Bitmap.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Base/WorkerPool.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/OCR/OCRSegmentation.hpp"
#include "platform/graphics/BitmapImage.hpp"

#include <QPointer>

#include <filesystem>

namespace quillora::app {

namespace {

// What a recognition that gave no result leaves in the log; a stop asked for (its use case
// gone, the program ending) is no failure.
void logRecognitionFailure(std::exception_ptr error) {
    // Rethrowing is how the type of a stored exception is found. Cancellation leaves quietly;
    // everything else, including a missing exception, falls through to the log line.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return;
    } catch (...) {
    }
    Log::capture().error("OCR 执行失败：%{public}s", FriendlyErrors::message(error));
}

} // namespace

// The counter is held by shared pointer because a recognition's thread may finish after the
// ScreenshotOCR that started it is gone, and must still have something to count down.
ScreenshotOCR::RunningMark::RunningMark(std::shared_ptr<std::atomic<int>> count)
    : count_(std::move(count)) {
    ++*count_;
}

ScreenshotOCR::RunningMark::~RunningMark() {
    --*count_;
}

ScreenshotOCR::ScreenshotOCR(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// Asks the running threads to stop but does not wait for them. They can finish on their own
// because they hold copies of what they use.
ScreenshotOCR::~ScreenshotOCR() {
    stop_.request_stop();
}

std::string ScreenshotOCR::joinedWithPayloads(const std::string& text,
                                              const std::vector<std::string>& payloads) {
    std::string joined;
    // The separator goes in only once something is there, so no line break leads or trails. The
    // text "Hi" with payloads "" and "x" gives "Hi\nx"; an empty text with "x" gives just "x".
    const auto append = [&joined](const std::string& part) {
        if (part.empty()) return;
        if (!joined.empty()) joined += "\n";
        joined += part;
    };
    append(text);
    for (const std::string& payload : payloads)
        append(payload);
    return joined;
}

void ScreenshotOCR::recognize(const QImage& image, bool needLayout, bool withCodes,
                              std::function<void(Recognition)> then) {
    recognize(std::make_shared<const Bitmap>(platform::BitmapImage::fromQImage(image)), needLayout,
              withCodes, std::move(then));
}

void ScreenshotOCR::recognize(std::shared_ptr<const Bitmap> bitmap, bool needLayout, bool withCodes,
                              std::function<void(Recognition)> then) {
    auto recognizer = deps_.recognizer;
    // Without codes wanted the detector stays null, which skips the pool job and the second
    // recognition below.
    auto barcodes = withCodes ? deps_.barcodes : nullptr;
    auto cloud = deps_.cloudFallback;
    // Counted until the thread has let go of the work, after its answer was posted (or until a
    // start that failed dropped it).
    auto counted = std::make_shared<const RunningMark>(runningCount_);
    runOffMainThread(
        alive_,
        [bitmap = std::move(bitmap), needLayout, recognizer, barcodes, cloud, counted,
         stop = stop_.get_token()] {
            // The codes are read on the pool while the recogniser works.
            std::optional<PoolFuture<std::vector<DetectedBarcode>>> reading;
            if (barcodes)
                reading = WorkerPool::shared().submit([bitmap, barcodes, stop] {
                    return barcodes->detectCodes(*bitmap, BarcodeDetector::screenSymbologies, stop);
                });
            Recognition result;
            OCRResult ocr;
            if (recognizer) ocr = recognizer->recognize(*bitmap, std::nullopt, needLayout, stop);
            std::vector<DetectedBarcode> codes;
            if (reading) codes = reading->get();
            // Read again without the codes, whose modules come out as junk characters.
            std::shared_ptr<const Bitmap> read = bitmap;
            if (!codes.empty()) {
                read = std::make_shared<const Bitmap>(
                    BarcodeDetector::withCodesBlanked(*bitmap, codes));
                // The second result replaces the first entirely, even when it is empty: an image
                // holding nothing but a code should give its payload and no text.
                if (recognizer) ocr = recognizer->recognize(*read, std::nullopt, needLayout, stop);
            }
            // The payloads are moved out only now, after the blanking above has used the complete
            // codes.
            for (DetectedBarcode& code : codes)
                result.payloads.push_back(std::move(code.payload));
            result.text = OCRSegmentation::assemble(ocr.lines, OCRSegmentation::paragraphGapFactor);
            if (result.text.empty() && recognizer)
                result.missingLanguageData = recognizer->missingLanguageData(std::nullopt);
            // A stopped recognition (its use case gone, the program ending) asks no one more.
            if (result.text.empty() && cloud && !stop.stop_requested()) {
                std::string unreadKey;
                // The cloud gets the blanked image too, so the codes do not come back as text from
                // there. If the PNG cannot be encoded, the text simply stays empty.
                if (auto png = platform::BitmapImage::encodePNG(*read))
                    result.text = cloud->recognize(*png, stop, &unreadKey).value_or("");
                if (result.text.empty() && !unreadKey.empty())
                    result.unreadCredential = std::move(unreadKey);
            }
            return result;
        },
        // Runs only while this object lives, on the interface thread.
        [then = std::move(then)](std::optional<Recognition> result, std::exception_ptr error) {
            // A failed or stopped recognition is handed on as an empty one, so `then` is still
            // called. The file flow relies on this: without the call it would stay in the
            // recognizing stage and each later request would wait for good.
            if (!result) {
                logRecognitionFailure(error);
                result.emplace();
            }
            then(std::move(*result));
        });
}

void ScreenshotOCR::recognizePlainText(const QImage& image, bool needLayout, TextHandler then) {
    QPointer<ScreenshotOCR> self(this);
    recognize(image, needLayout, false, [self, then = std::move(then)](Recognition r) {
        if (self) self->noticeMissingLanguageData(r);
        then(r.text);
    });
}

void ScreenshotOCR::noticeMissingLanguageData(const Recognition& recognition) const {
    // Only the text counts here, not the payloads: a picture whose code was read but whose text
    // was not still brings the notice. Both messages may be sent for one recognition.
    if (!recognition.text.empty() || !deps_.notify) return;
    if (recognition.missingLanguageData) deps_.notify(*recognition.missingLanguageData);
    if (recognition.unreadCredential) deps_.notify(*recognition.unreadCredential);
}

void ScreenshotOCR::captureScreenshotText(TextHandler completion) {
    // A missing permission hook counts as permission granted; a hook that answers false ends the
    // request without a word from here.
    if (deps_.ensureScreenRecording && !deps_.ensureScreenRecording()) return;
    if (!deps_.selectRegion) return;
    // The models load while the user drags.
    if (deps_.recognizer) deps_.recognizer->prepare();
    QPointer<ScreenshotOCR> self(this);
    deps_.selectRegion(
        [self, completion = std::move(completion)](std::optional<ScreenRegion> region) {
            if (!self || !region) return; // cancelled: nothing to say
            if (region->image.isNull()) {
                Log::capture().notice("截图为空");
                return;
            }
            // The layout is asked for here, unlike in the silent flow. An empty text stops at this
            // point, so `completion` can rely on getting some.
            self->recognizePlainText(region->image, true, [completion](const std::string& text) {
                if (text.empty()) {
                    Log::capture().notice("OCR 未识别到文字");
                    return;
                }
                completion(text);
            });
        });
}

void ScreenshotOCR::startScreenshotTranslation() {
    QPointer<ScreenshotOCR> self(this);
    captureScreenshotText([self](const std::string& text) {
        // The flag true marks the text as coming from a capture that can be continued with a
        // further region. Text from an image file is shown with false.
        if (self && self->deps_.showTranslation) self->deps_.showTranslation(text, true);
    });
}

void ScreenshotOCR::startSilentScreenshotOCR() {
    if (deps_.ensureScreenRecording && !deps_.ensureScreenRecording()) return;
    if (!deps_.selectRegion) return;
    if (deps_.recognizer) deps_.recognizer->prepare();
    QPointer<ScreenshotOCR> self(this);
    deps_.selectRegion([self](std::optional<ScreenRegion> region) {
        if (!self || !region) return;
        if (region->image.isNull()) {
            Log::capture().notice("截图为空");
            return;
        }
        // The clipboard is this flow's only output: no window, sound or notice, whatever
        // the outcome; the log says what happened.
        self->recognize(region->image, false, true, [self](Recognition r) {
            if (!self) return;
            const std::string joined = joinedWithPayloads(r.text, r.payloads);
            if (joined.empty()) {
                Log::capture().notice("静默 OCR 未识别到文字/二维码");
                if (r.missingLanguageData)
                    Log::capture().error("%{public}s", *r.missingLanguageData);
                return;
            }
            if (self->deps_.copyToClipboard) self->deps_.copyToClipboard(joined);
            // The length is counted in graphemes over the joined text, payloads and line breaks
            // included: "ab" with the payload "cd" logs 5 characters and 1 code.
            Log::capture().notice("静默 OCR 已复制 %{public}ld 字（二维码 %{public}ld）",
                                  static_cast<long>(unicode::graphemeCount(joined)),
                                  static_cast<long>(r.payloads.size()));
        });
    });
}

void ScreenshotOCR::startFileImageOCR() {
    if (!deps_.chooseImageFile) return;
    // A request during reading or recognizing sets one flag, so several of them lead to a single
    // further run and one log line. A request while the chooser is open is dropped instead of
    // being kept.
    switch (fileStage_) {
    case FileStage::choosing:
        // The question already on screen answers this request too.
        Log::capture().info("选择图片的对话框已打开，不再另开一个");
        return;
    case FileStage::reading:
        if (!fileWaiting_) Log::capture().info("图片读取中，完成后再识别一次");
        fileWaiting_ = true;
        return;
    case FileStage::recognizing:
        // Holds nothing while it waits: its file is looked for when its turn comes.
        if (!fileWaiting_) Log::capture().info("图片识别进行中，完成后再识别一次");
        fileWaiting_ = true;
        return;
    case FileStage::idle:
        break;
    }
    chooseFile();
}

void ScreenshotOCR::chooseFile() {
    if (deps_.recognizer) deps_.recognizer->prepare();
    QPointer<ScreenshotOCR> self(this);
    // The stage is set before the call, so a step or an answer that arrives during the call is not
    // overwritten afterwards.
    fileStage_ = FileStage::reading;
    deps_.chooseImageFile(
        [self](std::optional<ChosenImage> image) {
            if (self) self->recognizeFile(std::move(image));
        },
        [self](ImageFileStep step) {
            if (self) self->fileStepChanged(step);
        });
}

void ScreenshotOCR::fileStepChanged(ImageFileStep step) {
    // Steps count only while a file is being looked for. A late one must not pull the stage back
    // from recognizing or idle, as no further answer would then come to end it.
    if (fileStage_ != FileStage::reading && fileStage_ != FileStage::choosing) return;
    if (step == ImageFileStep::reading) {
        // This also leads back from choosing: once the user has picked a file and it is being
        // read, new requests wait again.
        fileStage_ = FileStage::reading;
        return;
    }
    fileStage_ = FileStage::choosing;
    // A request that came while the file was looked for is answered by this question too.
    if (fileWaiting_) Log::capture().info("选择图片的对话框已打开，不再另开一个");
    fileWaiting_ = false;
}

void ScreenshotOCR::recognizeFile(std::optional<ChosenImage> image) {
    if (!image) {
        Log::capture().notice("文件管理器未选中可识别的图片");
        fileDone();
        return;
    }
    // Here a file was found but gave no usable pixels. Unlike the case above, the user is told,
    // with the file's name and the reader's own reason when it gave one.
    if (!image->pixels || image->pixels->isEmpty()) {
        const std::string name = std::filesystem::path(image->path).filename().string();
        Log::capture().error("无法读取图片：%{public}s", name);
        const std::string why =
            image->failure.empty() ? std::string("文件不存在或格式不受支持") : image->failure;
        if (deps_.notify) deps_.notify("无法读取图片「" + name + "」：" + why);
        fileDone();
        return;
    }
    fileStage_ = FileStage::recognizing;
    QPointer<ScreenshotOCR> self(this);
    // The decoded pixels are handed over as they are, without a detour through QImage. The answer
    // comes back even after a failure, with an empty recognition.
    recognize(std::move(image->pixels), true, true, [self](Recognition r) {
        if (!self) return;
        self->noticeMissingLanguageData(r);
        const std::string joined = joinedWithPayloads(r.text, r.payloads);
        if (joined.empty())
            Log::capture().notice("文件管理器图片未识别到文字/二维码");
        else if (self->deps_.showTranslation)
            self->deps_.showTranslation(joined, false);
        // Comes last because it may start the next file at once; this result has been shown by
        // then.
        self->fileDone();
    });
}

void ScreenshotOCR::fileDone() {
    // The stage becomes idle before the waiting request is looked at, and the flag is cleared
    // before the new run starts, so one request is not taken up twice. If two requests came during
    // a run, exactly one run follows it.
    fileStage_ = FileStage::idle;
    if (!fileWaiting_) return;
    fileWaiting_ = false;
    chooseFile();
}

} // namespace quillora::app
