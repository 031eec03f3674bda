#include "platform/vision/TesseractTextRecognizer.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "core/OCR/OCRGeometry.hpp"
#include "core/OCR/OCRSegmentation.hpp"
#include "platform/vision/TesseractLanguages.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::platform {
namespace {

// Screens are about 96 pixels per inch; Tesseract warns about and guesses a missing value.
constexpr int kScreenResolution = 96;
// Lines lower than this many pixels are scaled up to about kTargetLineHeight before reading.
// Only the smallest screen text gains from it: lines of 15-20 px text (16-21 px high), which
// Tesseract reads well as they are, came back from a twofold enlargement with characters that
// are not there ("今天天气很好" as "今天天和气很好").
constexpr double kSmallLineHeight = 16;
constexpr double kTargetLineHeight = 30;
constexpr int kMaximumScale = 4;
// Scaling never makes an image larger than this many pixels.
constexpr double kMaximumScaledPixels = 24e6;
// Engines one worker keeps: the default languages and the last hinted one.
constexpr std::size_t kEnginesPerWorker = 2;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The bitmap in grey, composited over white: transparent parts of an image file would
// otherwise read as black and swallow dark text.
PixPtr grayPix(const Bitmap& image) {
    PixPtr pix(pixCreate(image.width, image.height, 8));
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wordsPerLine = pixGetWpl(pix.get());
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* source = image.pixel(0, y);
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (int x = 0; x < image.width; ++x, source += 4) {
            // Premultiplied: the colour over white is the colour plus the missing coverage.
            const int white = 255 - source[3];
            const int r = std::min(255, source[0] + white);
            const int g = std::min(255, source[1] + white);
            const int b = std::min(255, source[2] + white);
            SET_DATA_BYTE(line, x, (r * 299 + g * 587 + b * 114) / 1000);
        }
    }
    return pix;
}

struct RawLine {
    std::string text;
    Rect box; // normalised, top-left origin
    double confidence = 0;
};

struct Outcome {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    std::vector<RawLine> lines;
};

struct Job {
    const Bitmap* image = nullptr; // the caller's; it waits for the job before it returns
    std::string models;
    std::atomic<bool> cancelled{false};
    const std::atomic<bool>* stopping = nullptr;
    std::promise<Outcome> promise;
};

bool cancelRequested(void* job, int) {
    auto* j = static_cast<Job*>(job);
    return j->cancelled.load() || j->stopping->load();
}

// The median height of the text lines Tesseract's layout analysis finds; 0 for none.
double medianLineHeight(tesseract::TessBaseAPI& api) {
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return 0;
    std::vector<int> heights;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) && bottom > top)
            heights.push_back(bottom - top);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

// Whole factors only: linear interpolation by 2.5 blurred 12-pixel Han glyphs into misreads
// that factors of 2 and 3 did not cause.
int upscaleFactor(double lineHeight, int width, int height) {
    if (lineHeight <= 0 || lineHeight >= kSmallLineHeight) return 1;
    int scale =
        std::min(kMaximumScale, static_cast<int>(std::ceil(kTargetLineHeight / lineHeight)));
    const double pixels = static_cast<double>(width) * height;
    while (scale > 1 && pixels * scale * scale > kMaximumScaledPixels)
        --scale;
    return scale;
}

std::string trimmedLine(const char* text) {
    return text ? unicode::trimmed(text) : std::string();
}

class Worker {
public:
    Worker(std::filesystem::path dataDirectory, std::atomic<int>& loaded)
        : dataDirectory_(std::move(dataDirectory)), loaded_(loaded) {}

    // The initialised engine for `models`, made on first use; null when Tesseract refuses it.
    tesseract::TessBaseAPI* engine(const std::string& models) {
        for (auto it = engines_.begin(); it != engines_.end(); ++it) {
            if (it->first != models) continue;
            engines_.splice(engines_.begin(), engines_, it);
            return engines_.front().second.get();
        }
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        {
            // Some of Tesseract's parameters are process globals (debug_file among them) that
            // initialisation writes; engines of different workers start one at a time.
            static std::mutex initialising;
            std::lock_guard lock(initialising);
            const std::string path = dataDirectory_.string();
            if (api->Init(path.c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
                return nullptr;
            api->SetVariable("preserve_interword_spaces", "1");
            // Its warnings (resolution guesses, empty pages) would fill the terminal.
            static std::once_flag quiet;
            std::call_once(quiet, [&] { api->SetVariable("debug_file", "/dev/null"); });
        }
        ++loaded_;
        engines_.emplace_front(models, std::move(api));
        if (engines_.size() > kEnginesPerWorker) engines_.pop_back();
        return engines_.front().second.get();
    }

    Outcome run(Job& job, std::chrono::milliseconds timeLimit) {
        Outcome outcome;
        tesseract::TessBaseAPI* api = nullptr;
        try {
            api = engine(job.models);
        } catch (const std::bad_alloc&) {
            // The models take about 100 MB; a machine (or a limit) without room for them
            // fails this recognition, and the next one tries again.
            outcome.error = "内存不足，无法加载文字识别模型（" + job.models + "）";
            return outcome;
        }
        if (!api) {
            outcome.error = "无法加载文字识别模型（" + job.models + "）";
            return outcome;
        }
        PixPtr pix = grayPix(*job.image);
        if (!pix) {
            outcome.error = "图像无法交给识别引擎";
            return outcome;
        }
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        api->SetImage(pix.get());
        api->SetSourceResolution(kScreenResolution);
        const int scale =
            upscaleFactor(medianLineHeight(*api), job.image->width, job.image->height);
        PixPtr scaled;
        Pix* read = pix.get();
        if (scale > 1) {
            scaled.reset(pixScale(pix.get(), static_cast<float>(scale), static_cast<float>(scale)));
            if (scaled) {
                read = scaled.get();
                api->SetImage(read);
                api->SetSourceResolution(kScreenResolution * scale);
            }
        }
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &cancelRequested;
        monitor.cancel_this = &job;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(timeLimit.count()));
        const bool finished = api->Recognize(&monitor) == 0;
        if (cancelRequested(&job, 0)) {
            outcome.cancelled = true;
        } else if (!finished) {
            outcome.error = std::chrono::steady_clock::now() >= monitor.end_time
                                ? "识别超时"
                                : "识别引擎未能完成识别";
        } else {
            collectLines(*api, pixGetWidth(read), pixGetHeight(read), outcome.lines);
            outcome.ok = true;
        }
        api->Clear();
        return outcome;
    }

private:
    static void collectLines(tesseract::TessBaseAPI& api, int width, int height,
                             std::vector<RawLine>& lines) {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it || width <= 0 || height <= 0) return;
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            RawLine line;
            line.text = trimmedLine(text.get());
            // Layout analysis also reports slivers a few pixels wide that hold no text.
            if (line.text.empty()) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            line.box = Rect(static_cast<double>(left) / width, static_cast<double>(top) / height,
                            static_cast<double>(right - left) / width,
                            static_cast<double>(bottom - top) / height);
            line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }

    std::filesystem::path dataDirectory_;
    std::atomic<int>& loaded_;
    // Most recently used first.
    std::list<std::pair<std::string, std::unique_ptr<tesseract::TessBaseAPI>>> engines_;
};

OCRLine toLine(RawLine raw, const LanguageRecognizer& languages) {
    OCRLine line;
    line.box = OCRGeometry::rectTopLeft(raw.box);
    line.confidence = raw.confidence;
    line.language = TranslationSourceDetector::sourceLanguageCode(raw.text, "auto", languages);
    const Rect& b = line.box;
    line.quad = std::vector<Point>{
        {b.minX(), b.maxY()}, {b.maxX(), b.maxY()}, {b.maxX(), b.minY()}, {b.minX(), b.minY()}};
    line.text = std::move(raw.text);
    return line;
}

} // namespace

TesseractTextRecognizer::Options::Options()
    : dataDirectory(TesseractLanguages::defaultDataDirectory()) {}

struct TesseractTextRecognizer::Impl {
    Options options;
    std::atomic<int> enginesLoaded{0};
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;
    int warmRequests = 0; // how many warm-up rounds were asked for
    std::vector<std::thread> threads;

    std::mutex reportedMutex;
    std::set<std::string> reportedMissing;

    explicit Impl(Options o) : options(std::move(o)) {
        const std::size_t count = std::max<std::size_t>(options.workers, 1);
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([this] { workerLoop(); });
    }

    ~Impl() {
        std::deque<std::shared_ptr<Job>> abandoned;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            abandoned.swap(queue);
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& job : abandoned) {
            Outcome outcome;
            outcome.cancelled = true;
            job->promise.set_value(std::move(outcome));
        }
    }

    void workerLoop() {
        // Tesseract's OpenMP teams spin for cores: on a busy machine one recognition took ten
        // to fifty times longer with them than on this thread alone, which is as fast idle.
        omp_set_max_active_levels(0);
        Worker worker(options.dataDirectory, enginesLoaded);
        int warmedRounds = 0;
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock,
                      [&] { return stopping || !queue.empty() || warmedRounds < warmRequests; });
            if (stopping) return;
            if (warmedRounds < warmRequests) {
                warmedRounds = warmRequests;
                lock.unlock();
                try {
                    const auto plan = TesseractLanguages::plan(std::nullopt, options.dataDirectory);
                    if (!plan.models.empty()) worker.engine(plan.models);
                } catch (const std::bad_alloc&) {
                    // Only a head start: the first recognition loads them, or says why not.
                }
                lock.lock();
                continue;
            }
            std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            Outcome outcome;
            if (job->cancelled) {
                outcome.cancelled = true;
            } else {
                try {
                    outcome = worker.run(*job, options.timeLimit);
                } catch (const std::bad_alloc&) {
                    outcome = Outcome{};
                    outcome.error = "内存不足，识别未能完成";
                }
            }
            job->promise.set_value(std::move(outcome));
            job.reset();
            lock.lock();
        }
    }

    void reportMissingOnce(const std::vector<std::string>& missing) {
        auto message = TesseractLanguages::missingMessage(missing);
        if (!message) return;
        std::lock_guard lock(reportedMutex);
        if (reportedMissing.insert(*message).second)
            Log::capture().error("%{public}s（数据目录 %{public}s）", *message,
                                 options.dataDirectory.string());
    }
};

TesseractTextRecognizer::TesseractTextRecognizer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

OCRResult TesseractTextRecognizer::recognize(const Bitmap& image,
                                             const std::optional<std::string>& languageHint,
                                             bool needLayout, std::stop_token stop) const {
    OCRResult result;
    result.imageSize = Size{static_cast<double>(std::max(image.width, 0)),
                            static_cast<double>(std::max(image.height, 0))};
    result.engine = std::string(engineName);
    if (image.isEmpty()) {
        Log::capture().error("OCR 执行失败：%{public}s", "图像为空");
        return result;
    }
    const auto plan = TesseractLanguages::plan(languageHint, impl_->options.dataDirectory);
    impl_->reportMissingOnce(plan.missing);
    if (plan.models.empty()) {
        Log::capture().error("OCR 执行失败：%{public}s",
                             TesseractLanguages::missingMessage(plan.missing).value_or(""));
        return result;
    }

    auto job = std::make_shared<Job>();
    job->image = &image;
    job->models = plan.models;
    job->stopping = &impl_->stopping;
    std::future<Outcome> done = job->promise.get_future();
    {
        std::stop_callback onStop(stop, [&job] { job->cancelled = true; });
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->stopping) {
                job->cancelled = true;
                return result;
            }
            impl_->queue.push_back(job);
        }
        impl_->wake.notify_one();
        done.wait();
    }
    Outcome outcome = done.get();
    if (!outcome.ok) {
        if (!outcome.cancelled) Log::capture().error("OCR 执行失败：%{public}s", outcome.error);
        return result;
    }

    std::shared_ptr<const LanguageRecognizer> languages = impl_->options.languageRecognizer;
    if (!languages) languages = LanguageRecognizer::shared();
    if (!languages) languages = std::make_shared<NoLanguageRecognizer>();
    result.lines.reserve(outcome.lines.size());
    for (RawLine& raw : outcome.lines)
        result.lines.push_back(toLine(std::move(raw), *languages));
    if (needLayout)
        result.regions =
            OCRSegmentation::assembleStructured(result.lines, OCRSegmentation::paragraphGapFactor);
    return result;
}

std::optional<std::string>
TesseractTextRecognizer::missingLanguageData(const std::optional<std::string>& languageHint) const {
    return TesseractLanguages::missingMessage(
        TesseractLanguages::plan(languageHint, impl_->options.dataDirectory).missing);
}

void TesseractTextRecognizer::prepare() const {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->warmRequests;
    }
    impl_->wake.notify_all();
}

int TesseractTextRecognizer::enginesLoaded() const {
    return impl_->enginesLoaded.load();
}

} // namespace quillora::platform
