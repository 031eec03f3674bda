// The image-translation pipeline on a 1600 x 1000 screen capture with 20 text regions: the
// whole composition (colours, font fitting, inpainting, drawing) and the inpainting of the 20
// crops alone, each with the crops painted one after another on one thread and in parallel on
// the shared worker pool. The counter "threads" is the pool's size.
#include "core/Base/WorkerPool.hpp"
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/graphics/QtOverlayRenderer.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace quillora;

namespace {

// The layout in capture() depends on these values: ten rows end at 50 + 9 * 92 + 40 = 918, inside
// the height of 1000, while a region with i = 20 would open a third column at x = 1660, past the
// right edge.
constexpr int kWidth = 1600, kHeight = 1000, kRegions = 20;

struct Capture {
    Bitmap image;
    std::vector<ImageTranslateRegion> regions;
};

// Two columns of ten text lines on panels of different colours, as a settings page shows them.
const Capture& capture() {
    // Drawn on the first call and shared afterwards, so the serial and parallel runs read
    // identical pixels and regions.
    static const Capture made = [] {
        // Drawing text with QFont needs a QGuiApplication. The platform has to be chosen before
        // its constructor runs; "offscreen" lets the benchmark work without a display, and a value
        // already set in the environment wins.
        if (!QCoreApplication::instance()) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            // Static because QGuiApplication keeps references to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "ImageTranslationBench";
            static char* argv[] = {name, nullptr};
            static auto* app = new QGuiApplication(argc, argv);
            (void)app;
        }
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor(248, 248, 246));
        QPainter painter(&image);
        painter.fillRect(QRect(800, 0, 800, 1000), QColor(40, 44, 52));
        QFont font;
        font.setPixelSize(26);
        painter.setFont(font);
        Capture c;
        for (int i = 0; i < kRegions; ++i) {
            // For i = 13 this gives column 1, row 3, so the line starts at x = 860, y = 326, on
            // the dark panel.
            const int column = i / 10, row = i % 10;
            const QRect line(60 + column * 800, 50 + row * 92, 620, 40);
            painter.setPen(column == 0 ? QColor(30, 30, 30) : QColor(220, 220, 220));
            const QString text =
                QStringLiteral("Preference item number %1 changes a setting").arg(i + 1);
            painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
            // The box is in fractions of the image, with y measured up from the bottom edge: the
            // first line covers pixels 50 to 90 from the top, so its y is 1 - 90 / 1000 = 0.91 and
            // its height 0.04.
            const Rect box(line.x() / double(kWidth),
                           1 - (line.y() + line.height()) / double(kHeight),
                           line.width() / double(kWidth), line.height() / double(kHeight));
            c.regions.push_back({box, text.toStdString(),
                                 "第 " + std::to_string(i + 1) + " 项偏好设置用于更改一项设置",
                                 0.93, 30.0 / kHeight});
        }
        painter.end();
        c.image = platform::BitmapImage::fromQImage(image);
        return c;
    }();
    return made;
}

// A null pool selects the serial run. capture() is called ahead of the timed loop, which keeps the
// drawing out of the figures and has the application exist before the renderer is used.
void compose(benchmark::State& state, WorkerPool* pool) {
    const Capture& c = capture();
    const platform::QtOverlayRenderer renderer;
    const RuleInpainter inpainter;
    for (auto _ : state) {
        RenderArtifact artifact =
            ImageTranslatePipeline::compose(c.image, c.regions, inpainter, renderer,
                                            platform::QtOverlayRenderer::defaultFontName, pool);
        benchmark::DoNotOptimize(artifact.image.pixels.data());
        // Another mode would mean different work was timed, so the run is reported as an error.
        if (artifact.mode != RenderMode::overlayReplace) state.SkipWithError("not replaced");
    }
    state.counters["threads"] = double(pool ? pool->threadCount() : 1);
}

// The crops and masks the pipeline paints: each region grown by 12 pixels.
struct Crop {
    Bitmap image;
    Bitmap mask;
};
const std::vector<Crop>& crops() {
    static const std::vector<Crop> made = [] {
        const Capture& c = capture();
        std::vector<Crop> out;
        for (const ImageTranslateRegion& region : c.regions) {
            // Back to pixels from the top: the first region gives x = 60, y = (1 - 0.95) * 1000 =
            // 50, 620 x 40, and so a crop at (48, 38) of 644 x 64. Grown crops stay inside the
            // image (x 48 to 1492, y 38 to 930), which is why the mask's box starts at (12, 12) in
            // each one.
            const double x = region.box.x * kWidth, w = region.box.width * kWidth;
            const double y = (1 - region.box.maxY()) * kHeight, h = region.box.height * kHeight;
            const Rect crop(x - 12, y - 12, w + 24, h + 24);
            Bitmap image = ImageTranslatePipeline::cut(c.image, crop);
            Bitmap mask =
                ImageTranslatePipeline::buildMask(image.width, image.height, {Rect(12, 12, w, h)});
            out.push_back({std::move(image), std::move(mask)});
        }
        return out;
    }();
    return made;
}

void inpaint(benchmark::State& state, WorkerPool* pool) {
    const std::vector<Crop>& all = crops();
    const RuleInpainter inpainter;
    for (auto _ : state) {
        double scores = 0;
        if (pool) {
            std::vector<PoolFuture<InpaintProvider::Result>> running;
            // One task per crop. The captured references stay valid because the crops are static
            // and every future is collected before the iteration ends.
            for (const Crop& crop : all)
                running.push_back(pool->submit(
                    [&inpainter, &crop] { return inpainter.inpaint(crop.image, crop.mask); }));
            for (auto& future : running)
                scores += future.get().score;
        } else {
            for (const Crop& crop : all)
                scores += inpainter.inpaint(crop.image, crop.mask).score;
        }
        benchmark::DoNotOptimize(scores);
    }
    state.counters["threads"] = double(pool ? pool->threadCount() : 1);
}

void BM_ComposeSerial(benchmark::State& state) {
    compose(state, nullptr);
}
void BM_ComposeParallel(benchmark::State& state) {
    compose(state, &WorkerPool::shared());
}
void BM_InpaintSerial(benchmark::State& state) {
    inpaint(state, nullptr);
}
void BM_InpaintParallel(benchmark::State& state) {
    inpaint(state, &WorkerPool::shared());
}

} // namespace

// Wall-clock time, since the calling thread's CPU time would leave out work done on the pool's
// threads; the serial runs use it too so that the pairs compare.
BENCHMARK(BM_ComposeSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InpaintSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InpaintParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
