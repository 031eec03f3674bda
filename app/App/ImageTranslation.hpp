#pragma once

// Threads: each run recognises, translates and composes on a thread of its own
// (BackgroundThreads), never on a pool thread, because the engine call may wait there for the
// user's consent. That thread owns copies of everything it uses (the pixels, the engine, shared
// pointers to the recogniser, inpainter and renderer; the worker pool is process-wide) and touches
// nothing of this object. Its outcome comes back through MainThread::postWhileAlive and is dropped
// once this object is gone or a newer start came (already when the user begins to drag the new
// region); the run's stop token is requested then, so it ends at its next step. The only state
// shared with the interface thread is that stop token. The inpainting's own threads are argued in
// ImageTranslatePipeline.hpp.

#include "app/Platform/Screenshot/ScreenRegion.hpp"
#include "app/UI/ImageTranslation/ImageTranslationDialogs.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {
class AppSettings;
class InpaintProvider;
class OverlayRenderer;
class TextRecognizer;
class WorkerPool;
} // namespace quillora

namespace quillora::app {

class EngineManager;
class ImageOverlayWindowController;
class ViewModelFactory;

// Translating a region of the screen in place (Ctrl+Alt+Shift+S, the bus, the command line):
// the engine for it, the region, the loading panel over it, recognition, one numbered batch
// asked of the engine itself (no cache, no metrics), the composed picture in the overlay window,
// and what the overlay's copy and save buttons do. Without an engine, without text, or when the
// translation fails, it says so in an alert and shows no picture. Interface thread only;
// everything borrowed lives as long as this object.
class ImageTranslation final : public QObject {
    Q_OBJECT
public:
    using Alert = ImageTranslationAlert;

    struct Dependencies {
        // The local model when ready, else the first enabled cloud engine (consent-gated), else
        // null.
        std::function<EnginePtr()> engine;
        std::function<bool()> ensureScreenRecording;
        std::function<void(ScreenRegionCompletion)> selectRegion;
        std::shared_ptr<const TextRecognizer> recognizer;
        std::shared_ptr<const InpaintProvider> inpainter;
        std::shared_ptr<const OverlayRenderer> renderer;
        std::string fontName;
        WorkerPool* pool = nullptr; // the inpainting's threads; null paints on the run's thread
        const AppSettings* settings = nullptr;
        ImageOverlayWindowController* overlay = nullptr;
        std::function<void(const std::string& text)> copyToClipboard;
        std::function<void(const std::string& message)> notify;
        std::function<void()> openModelMarket;
        // Shows `alert` without blocking; `action` runs when its action button is pressed.
        std::function<void(const Alert& alert, std::function<void()> action)> showAlert;
        // Opens a file in the desktop's default application; false when none took it.
        std::function<bool(const QUrl& file)> openFile;
        // Asks where to save a picture (suggesting the name); nothing when the user cancels.
        std::function<void(const QString& suggestedName,
                           std::function<void(std::optional<std::filesystem::path>)> chosen)>
            chooseSaveFile;
    };

    static constexpr const char* filePrefix = "Quillora-ImageOCR-";

    // The engine `Dependencies::engine` gives in the program: the local model when ready (it
    // needs no consent), else the first enabled cloud engine, else null.
    static EnginePtr preferredEngine(ViewModelFactory& factory, EngineManager& engines);

    explicit ImageTranslation(Dependencies dependencies, QObject* parent = nullptr);
    // Stops a run still going; its outcome is dropped.
    ~ImageTranslation() override;

    // The whole flow, from the engine check to the overlay.
    void start();

    // What the overlay shows now, for its buttons (and tests).
    const std::vector<ImageTranslateRegion>& regions() const { return regions_; }
    // The translations the copy button puts on the clipboard: one line per region that has one.
    static std::string copyText(const std::vector<ImageTranslateRegion>& regions);
    // The clipboard text of a result drawn with labels: "source → translation" per region.
    static std::string degradedText(const std::vector<ImageTranslateRegion>& regions);

    // The alert texts.
    static Alert noEngineAlert(const std::string& hotkey);
    static Alert noTextAlert();
    static Alert failureAlert(const std::string& message);

signals:
    // The overlay shows a result.
    void presented();
    // The run ended with an alert and no picture.
    void failed(const QString& message);
    // A picture was written (then handed to the image viewer, or where the user chose).
    void saved(const QString& path);

private:
    struct Outcome;
    // Stops the run going, if any, and makes its outcome stale.
    void supersedeRun();
    void runOn(const ScreenRegion& region, EnginePtr engine);
    void finish(const ScreenRegion& region, std::uint64_t generation, Outcome outcome);
    void copy();
    void save();

    Dependencies deps_;
    std::vector<ImageTranslateRegion> regions_;
    QImage shownImage_;
    Rect shownRect_;
    std::uint64_t generation_ = 0;
    std::stop_source stop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
