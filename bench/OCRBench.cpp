// Also: barcodes in a screen capture (see the end of the file).
//
// Reading one 800 x 200 screen capture (a Chinese, an English and a mixed line): with the warm
// engine the program keeps (what every screenshot costs) and with one `tesseract` command per
// capture (what a tool that shells out pays: loading the models every time). Both read the
// same PNG with the same languages, single-block layout and interword spaces kept, and must
// give the same text. The command runs as installed (OpenMP teams on) and with
// OMP_THREAD_LIMIT=1, the form its documentation advises for throughput; the counter "ratio"
// is our time over the command's.
#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/translation/ChildProcess.hpp"
#include "platform/vision/TesseractTextRecognizer.hpp"
#include "platform/vision/ZXingBarcodeDetector.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace quillora;
using namespace quillora::platform;

namespace {

const char* kLanguages = "chi_sim+eng+jpn";

QImage screenCapture() {
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "OCRBench";
        static char* argv[] = {name, nullptr};
        static auto* app = new QGuiApplication(argc, argv);
        (void)app;
    }
    QImage image(800, 200, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setPen(QColor(30, 30, 30));
    QFont font;
    font.setPixelSize(24);
    painter.setFont(font);
    painter.drawText(12, 40, QString::fromUtf8("机器翻译让阅读更轻松。"));
    painter.drawText(12, 100, QStringLiteral("The quick brown fox jumps over the lazy dog."));
    painter.drawText(12, 160, QString::fromUtf8("我用 Quillora 翻译 PDF 文件，效果很好。"));
    return image;
}

// The capture as a PNG file only this user can read, removed with the object.
struct CaptureFile {
    std::filesystem::path path;
    CaptureFile() {
        const auto folder = Paths::privateTempDir() / "Screenshots";
        createPrivateDirectories(folder);
        path = folder / "ocr-bench-capture.png";
        const mode_t old = ::umask(077);
        screenCapture().save(QString::fromStdString(path.string()), "PNG");
        ::umask(old);
    }
    ~CaptureFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// Lines trimmed and joined by "\n", blank lines dropped: the two sides' texts compare equal.
std::string normalised(const std::string& text) {
    std::string out, line;
    auto flush = [&] {
        std::string t = unicode::trimmed(line);
        if (!t.empty()) out += (out.empty() ? "" : "\n") + t;
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            flush();
        } else {
            line += c;
        }
    }
    flush();
    return out;
}

std::string ours(const TesseractTextRecognizer& recognizer, const Bitmap& capture) {
    const OCRResult result = recognizer.recognize(capture, std::nullopt, false);
    std::string text;
    for (const OCRLine& line : result.lines)
        text += line.text + "\n";
    return normalised(text);
}

std::optional<std::string> command(const std::filesystem::path& png, bool oneThread) {
    std::vector<std::string> argv;
    if (oneThread) argv = {"env", "OMP_THREAD_LIMIT=1"};
    for (const std::string& a :
         {std::string("tesseract"), png.string(), std::string("-"), std::string("-l"),
          std::string(kLanguages), std::string("--psm"), std::string("6"), std::string("-c"),
          std::string("preserve_interword_spaces=1")})
        argv.push_back(a);
    auto out = captureOutput(argv);
    if (!out) return std::nullopt;
    return normalised(*out);
}

struct Shared {
    CaptureFile file;
    Bitmap capture = BitmapImage::fromQImage(screenCapture());
    TesseractTextRecognizer recognizer;
    std::string expected;
    double warmMilliseconds = 0;

    Shared() {
        expected = ours(recognizer, capture); // loads the engine
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(ours(recognizer, capture));
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(times.begin(), times.end());
        warmMilliseconds = times[times.size() / 2];
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_WarmEngine(benchmark::State& state) {
    Shared& s = shared();
    for (auto _ : state) {
        std::string text = ours(s.recognizer, s.capture);
        if (text != s.expected) state.SkipWithError("the warm engine read different text");
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(std::to_string(s.expected.size()) + " bytes of text");
}
BENCHMARK(BM_WarmEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void commandBenchmark(benchmark::State& state, bool oneThread) {
    Shared& s = shared();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = command(s.file.path, oneThread);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        ++runs;
        if (!text) {
            state.SkipWithError("the tesseract command did not run (package tesseract-ocr)");
            return;
        }
        if (*text != s.expected) {
            state.SkipWithError(("the command read different text: " + *text).c_str());
            return;
        }
    }
    if (runs > 0) {
        state.counters["warm_ms"] = s.warmMilliseconds;
        state.counters["ratio"] = s.warmMilliseconds / (total / runs);
    }
}

void BM_TesseractCommand(benchmark::State& state) {
    commandBenchmark(state, false);
}
BENCHMARK(BM_TesseractCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TesseractCommandOneThread(benchmark::State& state) {
    commandBenchmark(state, true);
}
BENCHMARK(BM_TesseractCommandOneThread)->Unit(benchmark::kMillisecond)->Iterations(10);

// Barcodes in a 1280 x 800 screen capture holding text and a QR, an Aztec and a Data Matrix
// code away from the centre: the whole-image pass and the crop scans, on the shared pool and
// on the calling thread alone.
Bitmap codesCapture() {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    QImage text = screenCapture();
    QPainter painter(&image);
    painter.drawImage(240, 300, text);
    const auto place = [&](ZXing::BarcodeFormat format, const char* payload, int size, QPoint at) {
        const ZXing::BitMatrix m =
            ZXing::MultiFormatWriter(format).setMargin(2).encode(std::string(payload), size, size);
        for (int y = 0; y < m.height(); ++y)
            for (int x = 0; x < m.width(); ++x)
                if (m.get(x, y)) painter.fillRect(at.x() + x, at.y() + y, 1, 1, Qt::black);
    };
    place(ZXing::BarcodeFormat::QRCode, "https://quillora.example/qr", 150, {60, 60});
    place(ZXing::BarcodeFormat::Aztec, "aztec-payload", 120, {1080, 80});
    place(ZXing::BarcodeFormat::DataMatrix, "datamatrix-payload", 110, {1100, 640});
    painter.end();
    return BitmapImage::fromQImage(image);
}

void barcodeBenchmark(benchmark::State& state, WorkerPool* pool) {
    const Bitmap capture = codesCapture();
    ZXingBarcodeDetector detector(pool);
    const std::vector<BarcodeSymbology> kinds(BarcodeDetector::screenSymbologies.begin(),
                                              BarcodeDetector::screenSymbologies.end());
    for (auto _ : state) {
        auto found = detector.detect(capture, kinds);
        if (found.size() != 3) state.SkipWithError("not all three codes were found");
        benchmark::DoNotOptimize(found);
    }
}

void BM_BarcodesOnThePool(benchmark::State& state) {
    barcodeBenchmark(state, &WorkerPool::shared());
}
BENCHMARK(BM_BarcodesOnThePool)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BarcodesOnOneThread(benchmark::State& state) {
    barcodeBenchmark(state, nullptr);
}
BENCHMARK(BM_BarcodesOnOneThread)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
