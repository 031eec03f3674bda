/*
 * Carries one screen region from selection to a translated picture and serves the overlay's copy
 * and save buttons. start() checks the engine and the permission and asks for a region, runOn()
 * does the slow work on a background thread, and finish() shows the picture or an alert back on
 * the interface thread. A generation number ties each outcome to its run, so a late one is
 * ignored. finish() leaves the regions, picture and rectangle that copy() and save() read
 * afterwards.
 */
#include "app/App/ImageTranslation.hpp"

#include "app/App/ViewModelFactory.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/Screenshot/ScreenshotFiles.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/ImageTranslation/ImageTranslateUseCase.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/TranslationRequest.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "platform/graphics/BitmapImage.hpp"

#include <QPointer>

#include <cmath>

namespace quillora::app {

// Holds either a result or an error: runOn() fills one of the two, and finish() relies on that
// when it dereferences the result after ruling out an error.
struct ImageTranslation::Outcome {
    std::optional<ImageTranslateUseCase::Result> result;
    std::exception_ptr error;
};

EnginePtr ImageTranslation::preferredEngine(ViewModelFactory& factory, EngineManager& engines) {
    if (auto local = factory.localModel()) return local;
    // Only the first enabled cloud engine is considered. If the catalogue has no descriptor for
    // its id, the answer is null and no further engine is tried.
    if (auto id = factory.firstEnabledCloudEngineID())
        if (auto descriptor = CloudEngineCatalog::descriptor(*id))
            return engines.makeCloudEngine(*descriptor);
    return nullptr;
}

ImageTranslation::ImageTranslation(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (deps_.overlay) {
        connect(deps_.overlay, &ImageOverlayWindowController::copyRequested, this,
                &ImageTranslation::copy);
        connect(deps_.overlay, &ImageOverlayWindowController::saveRequested, this,
                &ImageTranslation::save);
    }
}

ImageTranslation::~ImageTranslation() {
    // Asks the thread to stop but does not wait for it. alive_ is destroyed right after this body,
    // so an outcome posted later finds its weak pointer expired.
    stop_.request_stop();
}

// The line feed goes in front of every kept text but the first, so blank regions leave no empty
// lines: "Hello", " ", "World" gives "Hello\nWorld".
std::string ImageTranslation::copyText(const std::vector<ImageTranslateRegion>& regions) {
    std::string text;
    for (const ImageTranslateRegion& region : regions) {
        if (unicode::isBlank(region.translatedText)) continue;
        if (!text.empty()) text += "\n";
        text += region.translatedText;
    }
    return text;
}

// Pairs each translation with its source, because labels on the picture do not replace the
// original text. A region reading "Open" with the translation "打开" gives "Open → 打开"; one with a
// blank translation is left out, source included.
std::string ImageTranslation::degradedText(const std::vector<ImageTranslateRegion>& regions) {
    std::string text;
    for (const ImageTranslateRegion& region : regions) {
        if (unicode::trimmed(region.translatedText).empty()) continue;
        if (!text.empty()) text += "\n";
        text += region.sourceText + " → " + region.translatedText;
    }
    return text;
}

// Of the three alerts only this one fills the last field, which goes with the action start()
// passes to open the model market.
ImageTranslation::Alert ImageTranslation::noEngineAlert(const std::string& hotkey) {
    return {"imageTranslationNoEngine", "原图翻译需要本地大模型",
            QString::fromStdString("请先在「模型市场」下载任一本地模型（或在 设置 → 服务 启用云端"
                                   "引擎），之后按 " +
                                   hotkey + " 即可对屏幕区域做原图回填翻译。"),
            "打开模型市场"};
}

ImageTranslation::Alert ImageTranslation::noTextAlert() {
    return {"imageTranslationNoText",
            "未识别到文字",
            "所选区域没有可识别的文字，请重新框选包含清晰文字的部分。",
            {}};
}

ImageTranslation::Alert ImageTranslation::failureAlert(const std::string& message) {
    return {"imageTranslationFailed",
            "原图翻译失败",
            QString::fromStdString("译文没有取得，原图未作改动：" + message),
            {}};
}

void ImageTranslation::start() {
    // A new start ends the previous run at once: its outcome must not open a picture while
    // the user drags the new region (or after they cancel it).
    supersedeRun();
    EnginePtr engine = deps_.engine ? deps_.engine() : nullptr;
    // The engine is checked before the permission and the selection, so the user is not asked to
    // drag a region that nothing could translate.
    if (!engine) {
        Log::capture().notice("原图翻译（Beta）需要本地大模型或已启用的云端引擎");
        const auto key =
            deps_.settings ? deps_.settings->hotkey(HotkeyAction::imageTranslate) : std::nullopt;
        if (deps_.showAlert)
            deps_.showAlert(noEngineAlert(key ? key->displayString() : "原图翻译的快捷键"), [this] {
                if (deps_.openModelMarket) deps_.openModelMarket();
            });
        return;
    }
    if (deps_.ensureScreenRecording && !deps_.ensureScreenRecording()) return;
    // The earlier picture is dismissed before the selection begins, so that it does not cover what
    // the user wants to select.
    if (deps_.overlay) deps_.overlay->dismiss(true);
    if (!deps_.selectRegion) return;
    // The models load while the user drags.
    if (deps_.recognizer) deps_.recognizer->prepare();
    // The selection may end after this object is gone, hence the guarded pointer. The engine is
    // captured too, so the run uses the one checked above even if the settings change during the
    // drag.
    QPointer<ImageTranslation> self(this);
    deps_.selectRegion([self, engine](std::optional<ScreenRegion> region) {
        if (!self || !region) return; // cancelled: nothing to say
        if (region->image.isNull()) {
            Log::capture().notice("截图为空");
            return;
        }
        self->runOn(*region, engine);
    });
}

// A stop request cannot be withdrawn, so the next run needs a fresh stop source. The counter
// covers what stopping cannot: a run that has already finished and whose outcome is waiting to be
// delivered. For example, the first start() makes it 1 and runOn() 2; another start() makes it 3,
// and the outcome carrying 2 is dropped.
void ImageTranslation::supersedeRun() {
    stop_.request_stop();
    stop_ = std::stop_source();
    ++generation_;
}

void ImageTranslation::runOn(const ScreenRegion& region, EnginePtr engine) {
    // A newer run supersedes an older one still going.
    supersedeRun();
    // Read after supersedeRun(); the number from before it would make this run's own outcome
    // stale.
    const std::uint64_t generation = generation_;
    regions_.clear();
    if (deps_.overlay) deps_.overlay->showLoading(region.rect, region.image);

    // The languages are read once here, on the interface thread, so a change of settings does not
    // affect a run under way.
    const std::string source = deps_.settings ? deps_.settings->sourceLanguage() : "auto";
    const std::string target = deps_.settings ? deps_.settings->targetLanguage() : "zh-Hans";
    auto bitmap = std::make_shared<const Bitmap>(platform::BitmapImage::fromQImage(region.image));
    // The thread must not use the captured this itself; it only hands it to the posted call, which
    // runs while alive_ still exists.
    const bool started = BackgroundThreads::start(
        [this, bitmap, engine, source, target, region, generation, recognizer = deps_.recognizer,
         inpainter = deps_.inpainter, renderer = deps_.renderer, fontName = deps_.fontName,
         pool = deps_.pool, stop = stop_.get_token(), alive = std::weak_ptr<int>(alive_)]() {
            // The engine itself, neither cached nor counted: a batch is numbered text of one
            // picture, never asked again and no measure of what the user translates. A blank
            // answer is still a failure, so that the picture never shows the source as if
            // translated.
            const auto translate = [&](const std::string& text, std::stop_token token) {
                std::string answer = engine->translate({text, source, target, {}}, token).text;
                // Cancellation is tested before blankness, so a stopped call that returned nothing
                // counts as cancelled, which is silent, and not as an empty response, which raises
                // an alert.
                throwIfCancelled(token);
                if (unicode::isBlank(answer)) throw CloudEngineError::emptyResponse();
                return answer;
            };
            Outcome outcome;
            try {
                outcome.result = ImageTranslateUseCase::run(
                    *bitmap, {recognizer.get(), inpainter.get(), renderer.get(), fontName, pool},
                    translate, stop);
            } catch (...) {
                // Whatever was thrown, cancellation included, travels as a pointer to finish(),
                // which tells the kinds apart.
                outcome.error = std::current_exception();
            }
            // The lambda is mutable so that the outcome can be moved into finish(); in a const one
            // std::move would fall back to copying.
            MainThread::postWhileAlive(
                alive, [this, region, generation, outcome = std::move(outcome)]() mutable {
                    finish(region, generation, std::move(outcome));
                });
        });
    // A thread that did not start is reported through the same path, so the loading panel is
    // removed and the alert appears as for any other failure.
    if (!started) finish(region, generation, {std::nullopt, BackgroundThreads::startFailure()});
}

void ImageTranslation::finish(const ScreenRegion& region, std::uint64_t generation,
                              Outcome outcome) {
    // This test comes before anything touches the overlay, which may already show the newer run's
    // loading panel.
    if (generation != generation_) return; // a newer run owns the overlay
    if (outcome.error) {
        if (deps_.overlay) deps_.overlay->dismiss(true);
        // Rethrowing is how the type behind an exception pointer is found. Cancellation returns
        // without an alert or signal; everything else falls through to the message below.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const CancellationError&) {
            return; // stopped on purpose
        } catch (...) {
        }
        const std::string message = FriendlyErrors::message(outcome.error);
        Log::capture().error("原图翻译失败：%{public}s", message);
        if (deps_.showAlert) deps_.showAlert(failureAlert(message), {});
        emit failed(QString::fromStdString(message));
        return;
    }
    ImageTranslateUseCase::Result& result = *outcome.result;
    if (result.regions.empty()) {
        if (deps_.overlay) deps_.overlay->dismiss(true);
        if (deps_.showAlert) deps_.showAlert(noTextAlert(), {});
        emit failed(noTextAlert().text);
        return;
    }
    regions_ = std::move(result.regions);
    shownImage_ = platform::BitmapImage::toQImage(result.artifact.image);
    shownRect_ = region.rect;
    if (deps_.overlay) deps_.overlay->show(shownImage_, region.image, region.rect);
    if (result.artifact.mode != RenderMode::overlayReplace) {
        // Labels cover the picture: the text is easier to use from the clipboard.
        const std::string text = degradedText(regions_);
        // An empty text is not copied, so the clipboard keeps what it held.
        if (!text.empty() && deps_.copyToClipboard) deps_.copyToClipboard(text);
        Log::capture().notice("原图翻译已降级（%{public}s），译文已复制到剪贴板",
                              std::string(toRaw(result.artifact.mode)));
    }
    emit presented();
}

void ImageTranslation::copy() {
    // regions_ is emptied when a run begins, so until a result arrives there is nothing to copy
    // and the clipboard stays untouched.
    const std::string text = copyText(regions_);
    if (text.empty() || !deps_.copyToClipboard) return;
    deps_.copyToClipboard(text);
}

void ImageTranslation::save() {
    if (shownImage_.isNull()) return;
    QImage image = shownImage_;
    // The file records the region's size on screen: a capture of a high-density screen keeps
    // its pixels at a correspondingly higher resolution.
    if (shownRect_.width > 0 && shownRect_.height > 0) {
        // Pixels per unit of on-screen width, used for both axes, with 72 units to the inch and
        // 0.0254 metres to the inch. A picture 800 pixels wide over a region 400 wide has ratio 2,
        // and 2 * 72 / 0.0254 rounds to 5669 dots per metre, or 144 per inch.
        const double ratio = image.width() / shownRect_.width;
        const int dotsPerMeter = static_cast<int>(std::lround(ratio * 72 / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
    }
    const std::optional<std::filesystem::path> file = ScreenshotFiles::save(image, filePrefix);
    if (!file) return; // logged by the writer
    const QString path = QString::fromStdString(file->string());
    // The file is already written at this point and stays there even when no application opens it;
    // the dialog below then saves a further copy.
    if (deps_.openFile && deps_.openFile(QUrl::fromLocalFile(path))) {
        emit saved(path);
        return;
    }
    // No image viewer: the user picks a place instead.
    Log::capture().notice("没有可打开 PNG 的默认程序，改为另存");
    if (!deps_.chooseSaveFile) return;
    QPointer<ImageTranslation> self(this);
    const QString name = QString::fromStdString(file->filename().string());
    // The picture is captured by value, since a new run may replace shownImage_ while the dialog
    // is open.
    deps_.chooseSaveFile(name, [self, image](std::optional<std::filesystem::path> chosen) {
        if (!self || !chosen) return;
        const auto png = platform::BitmapImage::encodePNG(image);
        try {
            // Thrown inside the try block so that a failed encoding is logged and notified exactly
            // like a failed write.
            if (!png) throw FileError("图片编码失败", 0);
            writeFileAtomically(*chosen, *png);
        } catch (const std::exception& error) {
            Log::capture().error("原图翻译图片保存失败：%{public}s", std::string(error.what()));
            if (self->deps_.notify)
                self->deps_.notify("图片没有保存：" + FriendlyErrors::message(error));
            return;
        }
        emit self->saved(QString::fromStdString(chosen->string()));
    });
}

} // namespace quillora::app
