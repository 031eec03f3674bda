#pragma once

// Threads: the recogniser owns a fixed set of worker threads; callers hand them jobs through
// one queue and wait for each job's own promise.
//
// Why it cannot deadlock: the queue mutex is held only to push or pop a job and to read the
// stop and warm-up flags, never while an engine works, and never while waiting for anything
// but the queue's own condition. A caller waits on its job's future holding no lock. A worker
// never waits for another job and never calls back into the recogniser, so no cycle of
// waits can form. Cancellation is only a flag that the engine polls.
//
// Why no wake-up is lost: every change a worker waits for (a job pushed, stop, warm-up
// asked) is made under the queue mutex and followed by a notify, and workers wait with that
// condition as their predicate. Every job's promise is fulfilled exactly once: by the worker
// that pops it (with a failure when the engine ran out of memory, which the worker catches),
// or by the destructor for jobs still queued when it stops the workers. So every caller wakes.

#include "core/Models/LanguageRecognizer.hpp"
#include "core/Providers/TextRecognizer.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace quillora::platform {

// On-device text recognition with the Tesseract 5 engine (its LSTM models).
//
// Loading the models of eng+chi_sim takes 0.3-0.5 s, recognising a screen capture a tenth of
// that, so each worker thread keeps its initialised engines for the life of the recogniser
// (one per language set it has been asked for, at most two) and a call only hands over the
// image. Region captures are read as one block of text (automatic page layout drops text
// beside aligned columns), spaces between CJK characters are not invented
// (preserve_interword_spaces), lines without text are skipped, and text smaller than about 22
// pixels is scaled up first, since the models read small screen text badly.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    struct Options {
        std::filesystem::path dataDirectory;
        // Recognitions that run at the same time; each worker holds its own engines (about
        // 100 MB for the default languages).
        std::size_t workers = 1;
        // A recognition still running after this long is given up (logged as a failure).
        std::chrono::milliseconds timeLimit{30000};
        // The line-language detector; null uses LanguageRecognizer::shared() at each call.
        std::shared_ptr<const LanguageRecognizer> languageRecognizer;

        Options();
    };

    explicit TesseractTextRecognizer(Options options = Options());
    // Stops the workers; calls still waiting return results without lines.
    ~TesseractTextRecognizer() override;
    TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
    TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

    // Blocks until a worker has read the image (or skipped it once `stop` was requested). A
    // recognition that fails logs "OCR 执行失败：…" on the capture logger and gives no lines.
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>& languageHint,
                        bool needLayout, std::stop_token stop = {}) const override;
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>& languageHint) const override;

    // Asks every worker to load the default languages now, without waiting for it.
    void prepare() const override;
    // Engines initialised so far, over all workers (tests and benchmarks).
    int enginesLoaded() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillora::platform
