// On-device text recognition with the machine's real Tesseract and language data, on text that
// the test draws with Qt (offscreen, WenQuanYi Micro Hei for the Han glyphs).
#include "platform/vision/TesseractTextRecognizer.hpp"

#include "core/OCR/OCRSegmentation.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/language/CLD2LanguageRecognizer.hpp"
#include "platform/vision/TesseractLanguages.hpp"
#include "tests/platform/vision/RenderedText.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace quillora;
using namespace quillora::platform;
using quillora::test::DrawnLine;

namespace {

TesseractTextRecognizer::Options withCLD2() {
    TesseractTextRecognizer::Options options;
    options.languageRecognizer = std::make_shared<CLD2LanguageRecognizer>();
    return options;
}

// One recogniser for the whole file: loading the models is what the warm engine avoids, and
// the tests would otherwise spend most of their time on it.
TesseractTextRecognizer& shared() {
    static TesseractTextRecognizer recognizer(withCLD2());
    return recognizer;
}

const std::string kChinese = "机器翻译让阅读更轻松。";
const std::string kEnglish = "The quick brown fox jumps over the lazy dog.";
const std::string kMixed = "我用 Quillora 翻译 PDF 文件，效果很好。";

std::vector<DrawnLine> threeLines(int pixelSize) {
    const int step = pixelSize * 2;
    return {
        {QString::fromStdString(kChinese), pixelSize, QPoint(10, pixelSize + 8)},
        {QString::fromStdString(kEnglish), pixelSize, QPoint(10, pixelSize + 8 + step)},
        {QString::fromStdString(kMixed), pixelSize, QPoint(10, pixelSize + 8 + 2 * step)},
    };
}

Bitmap bitmapOf(const QImage& image) {
    return BitmapImage::fromQImage(image);
}

void expectReadsThreeLines(const OCRResult& result, std::vector<DrawnLine>& drawn,
                           const QSize& size) {
    ASSERT_EQ(result.lines.size(), 3u);
    EXPECT_EQ(result.lines[0].text, kChinese);
    EXPECT_EQ(result.lines[1].text, kEnglish);
    EXPECT_EQ(result.lines[2].text, kMixed);
    // Two pixels of slack either way: Tesseract's boxes hug the ink as closely as Qt's.
    const double slackX = 2.0 / size.width(), slackY = 2.0 / size.height();
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect ink = test::normalisedYUp(drawn[i].ink, size);
        const Rect& box = result.lines[i].box;
        EXPECT_TRUE(test::containsWithSlack(box, ink, slackX, slackY))
            << "line " << i << " box (" << box.x << ", " << box.y << ", " << box.width << ", "
            << box.height << ") ink (" << ink.x << ", " << ink.y << ", " << ink.width << ", "
            << ink.height << ")";
        // Tight, not the whole image.
        EXPECT_LT(box.height, 3 * ink.height) << i;
        EXPECT_GT(result.lines[i].confidence, 0.6) << i;
        EXPECT_LE(result.lines[i].confidence, 1.0) << i;
    }
}

} // namespace

TEST(TesseractTextRecognizer, readsChineseEnglishAndMixedLinesWithBoxesAroundTheInk) {
    auto drawn = threeLines(24);
    const QImage image = test::renderLines(drawn, 800, 200);
    const OCRResult result = shared().recognize(bitmapOf(image), std::nullopt, true);

    EXPECT_EQ(result.imageSize, (Size{800, 200}));
    EXPECT_EQ(result.engine, "vision");
    expectReadsThreeLines(result, drawn, image.size());
    // y up: the first line drawn is the highest, its top near 1.
    EXPECT_GT(result.lines[0].box.maxY(), 0.8);
    EXPECT_GT(result.lines[0].box.minY(), result.lines[1].box.maxY());
    // The corners start at the top-left and go clockwise, in the box's own space.
    const Rect& top = result.lines[0].box;
    ASSERT_TRUE(result.lines[0].quad.has_value());
    EXPECT_EQ(*result.lines[0].quad, (std::vector<Point>{{top.minX(), top.maxY()},
                                                         {top.maxX(), top.maxY()},
                                                         {top.maxX(), top.minY()},
                                                         {top.minX(), top.minY()}}));
    EXPECT_EQ(result.lines[0].language, "zh-Hans");
    EXPECT_EQ(result.lines[1].language, "en");
    // The line gaps here exceed the paragraph gap, so each line is its own paragraph.
    ASSERT_TRUE(result.regions.has_value());
    ASSERT_EQ(result.regions->size(), 1u);
    EXPECT_EQ(result.regions->front().paragraphs.size(), 3u);
    EXPECT_EQ(result.plainText(), kChinese + "\n\n" + kEnglish + "\n\n" + kMixed);
}

TEST(TesseractTextRecognizer, readsSmallScreenTextByScalingItUp) {
    auto drawn = threeLines(12);
    const QImage image = test::renderLines(drawn, 400, 100);
    const OCRResult result = shared().recognize(bitmapOf(image), std::nullopt, false);
    EXPECT_EQ(result.imageSize, (Size{400, 100}));
    expectReadsThreeLines(result, drawn, image.size());
    EXPECT_FALSE(result.regions.has_value());
}

// A region captured around one line of screen text, as a window draws it at 14-16 px: read as
// it is, not enlarged, which made Tesseract see "今天天和气很好" at 15 px.
TEST(TesseractTextRecognizer, readsAScreenLineOfChineseAndEnglishWithoutInventedCharacters) {
    const QString text = QString::fromUtf8("今天天气很好 The weather is nice today.");
    for (int pixelSize : {14, 15, 16}) {
        SCOPED_TRACE(pixelSize);
        test::ensureGuiApplication();
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPixelSize(pixelSize);
        const QFontMetrics metrics(font);
        QImage image(metrics.horizontalAdvance(text) + 2 * pixelSize, metrics.height() + pixelSize,
                     QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(pixelSize, pixelSize / 2 + metrics.ascent(), text);
        painter.end();
        const OCRResult result = shared().recognize(bitmapOf(image), std::nullopt, false);
        ASSERT_EQ(result.lines.size(), 1u);
        EXPECT_EQ(result.lines[0].text, text.toStdString());
    }
}

TEST(TesseractTextRecognizer, keepsNoSpacesBetweenChineseCharacters) {
    std::vector<DrawnLine> drawn = {
        {QString::fromUtf8("今天天气很好，我们去公园散步吧。"), 28, QPoint(12, 40)}};
    const QImage image = test::renderLines(drawn, 560, 64);
    const OCRResult result = shared().recognize(bitmapOf(image), std::nullopt, false);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].text, "今天天气很好，我们去公园散步吧。");
    EXPECT_EQ(result.lines[0].text.find(' '), std::string::npos);
}

TEST(TesseractTextRecognizer, imageWithoutTextGivesNoLinesAndAnEmptyLayoutOnlyWhenAsked) {
    QImage blank(320, 120, QImage::Format_RGB32);
    blank.fill(QColor(240, 240, 240));
    const OCRResult withLayout = shared().recognize(bitmapOf(blank), std::nullopt, true);
    EXPECT_TRUE(withLayout.lines.empty());
    EXPECT_EQ(withLayout.plainText(), "");
    ASSERT_TRUE(withLayout.regions.has_value());
    EXPECT_TRUE(withLayout.regions->empty());

    const OCRResult without = shared().recognize(bitmapOf(blank), std::nullopt, false);
    EXPECT_TRUE(without.lines.empty());
    EXPECT_FALSE(without.regions.has_value());
}

TEST(TesseractTextRecognizer, readsTextOnATransparentImageAsIfOnWhite) {
    std::vector<DrawnLine> drawn = {{QString::fromStdString(kEnglish), 24, QPoint(10, 36)}};
    QImage opaque = test::renderLines(drawn, 640, 56);
    // Black text on a fully transparent background, as image files with alpha have it.
    QImage transparent(opaque.size(), QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x)
            transparent.setPixelColor(x, y, QColor(0, 0, 0, 255 - qGray(opaque.pixel(x, y))));
    const OCRResult result = shared().recognize(bitmapOf(transparent), std::nullopt, false);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].text, kEnglish);
}

TEST(TesseractTextRecognizer, keepsOneWarmEngineAcrossCalls) {
    TesseractTextRecognizer recognizer(withCLD2());
    std::vector<DrawnLine> drawn = {{QString::fromStdString(kEnglish), 20, QPoint(8, 28)}};
    const Bitmap image = bitmapOf(test::renderLines(drawn, 520, 44));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recognizer.recognize(image, std::nullopt, false).lines.size(), 1u);
    EXPECT_EQ(recognizer.enginesLoaded(), 1);
    // A hint is another language set: one more engine, kept beside the first.
    EXPECT_EQ(recognizer.recognize(image, std::string("en"), false).lines.size(), 1u);
    EXPECT_EQ(recognizer.recognize(image, std::nullopt, false).lines.size(), 1u);
    EXPECT_EQ(recognizer.enginesLoaded(), 2);
}

TEST(TesseractTextRecognizer, prepareLoadsTheDefaultLanguagesAhead) {
    TesseractTextRecognizer recognizer(withCLD2());
    recognizer.prepare();
    // Loading the models takes seconds on a busy machine; the wait ends as soon as they are in.
    for (int i = 0; i < 2400 && recognizer.enginesLoaded() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(recognizer.enginesLoaded(), 1);
    std::vector<DrawnLine> drawn = {{QString::fromStdString(kEnglish), 20, QPoint(8, 28)}};
    EXPECT_EQ(recognizer.recognize(bitmapOf(test::renderLines(drawn, 520, 44)), std::nullopt, false)
                  .lines.size(),
              1u);
    EXPECT_EQ(recognizer.enginesLoaded(), 1);
}

TEST(TesseractTextRecognizer, aCancelledCallReturnsWithoutLinesAndLogsNoFailure) {
    test::ScopedLogCapture log;
    auto drawn = threeLines(24);
    const Bitmap image = bitmapOf(test::renderLines(drawn, 800, 200));
    std::stop_source stop;
    stop.request_stop();
    const OCRResult result = shared().recognize(image, std::nullopt, true, stop.get_token());
    EXPECT_TRUE(result.lines.empty());
    EXPECT_FALSE(result.regions.has_value());
    EXPECT_EQ(log.sink().allText().find("OCR 执行失败"), std::string::npos);
}

namespace {

// The address space the process has mapped now, in bytes.
rlim_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Run in a child: a recognition whose engine loads with no room in the address space for the
// models (but room for small allocations), then one with the room given back. 0 when the
// first ended as a logged failure without lines and the second loaded the engine.
int recognizeWithACappedAddressSpace() {
    test::ScopedLogCapture log;
    TesseractTextRecognizer recognizer; // its worker is started, its stack mapped
    const Bitmap blank(200, 60);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return 10;
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = mappedBytes() + 8 * 1024 * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    const OCRResult capped = recognizer.recognize(blank, std::nullopt, false);
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 12;
    if (!capped.lines.empty()) return 1;
    if (recognizer.enginesLoaded() != 0) return 2; // the models fitted: the cap proved nothing
    const std::string logged = log.sink().allText();
    if (logged.find("OCR 执行失败：内存不足") == std::string::npos) return 3;

    recognizer.recognize(blank, std::nullopt, false);
    if (recognizer.enginesLoaded() != 1) return 4;
    return log.sink().allText() == logged ? 0 : 5;
}

} // namespace

// Loading the models is where a recognition needs most memory: with none to give, that
// recognition fails (logged, no lines) instead of ending the program, and the next one loads.
TEST(TesseractTextRecognizer, anEngineThatFindsNoMemoryFailsThatRecognitionOnly) {
    // A fresh process, as for any test that caps its own address space.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(recognizeWithACappedAddressSpace()), testing::ExitedWithCode(0), "");
}

TEST(TesseractTextRecognizer, callsFromManyThreadsEachGetTheirOwnText) {
    TesseractTextRecognizer::Options options = withCLD2();
    options.workers = 2;
    TesseractTextRecognizer recognizer(options);
    const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta"};
    std::vector<Bitmap> images;
    for (const std::string& word : words) {
        std::vector<DrawnLine> drawn = {{QString::fromStdString(word), 28, QPoint(10, 40)}};
        images.push_back(bitmapOf(test::renderLines(drawn, 240, 60)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const std::size_t k = static_cast<std::size_t>(t + round) % words.size();
                const OCRResult r = recognizer.recognize(images[k], std::string("en"), false);
                if (r.lines.size() != 1 || r.lines[0].text != words[k]) ++wrong;
            }
        });
    }
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(recognizer.enginesLoaded(), 2);
}

TEST(TesseractTextRecognizer, withoutLanguageDataSaysWhichPackagesToInstall) {
    test::ScopedLogCapture log;
    test::TempDir empty("tessdata-empty");
    TesseractTextRecognizer::Options options = withCLD2();
    options.dataDirectory = empty.path();
    TesseractTextRecognizer recognizer(options);

    auto drawn = threeLines(24);
    const OCRResult result =
        recognizer.recognize(bitmapOf(test::renderLines(drawn, 800, 200)), std::nullopt, true);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_FALSE(result.regions.has_value());
    EXPECT_EQ(recognizer.missingLanguageData(std::nullopt),
              "文字识别缺少语言数据，请安装 tesseract-ocr-chi-sim tesseract-ocr-eng "
              "tesseract-ocr-jpn");
    EXPECT_NE(log.sink().allText().find("OCR 执行失败"), std::string::npos);
    EXPECT_EQ(recognizer.enginesLoaded(), 0);
}

TEST(TesseractTextRecognizer, readsWithTheLanguagesThatAreInstalledAndNamesTheRest) {
    test::TempDir partial("tessdata-eng");
    std::filesystem::create_symlink(TesseractLanguages::defaultDataDirectory() / "eng.traineddata",
                                    partial / "eng.traineddata");
    TesseractTextRecognizer::Options options = withCLD2();
    options.dataDirectory = partial.path();
    TesseractTextRecognizer recognizer(options);

    std::vector<DrawnLine> drawn = {{QString::fromStdString(kEnglish), 24, QPoint(10, 36)}};
    const OCRResult result =
        recognizer.recognize(bitmapOf(test::renderLines(drawn, 640, 56)), std::nullopt, false);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].text, kEnglish);
    EXPECT_EQ(recognizer.missingLanguageData(std::nullopt),
              "文字识别缺少语言数据，请安装 tesseract-ocr-chi-sim tesseract-ocr-jpn");
    EXPECT_EQ(recognizer.missingLanguageData(std::string("en")), std::nullopt);
}

TEST(TesseractTextRecognizer, anEmptyBitmapIsAFailureWithoutLines) {
    test::ScopedLogCapture log;
    const OCRResult result = shared().recognize(Bitmap(), std::nullopt, true);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_FALSE(result.regions.has_value());
    EXPECT_EQ(result.imageSize, (Size{0, 0}));
    EXPECT_NE(log.sink().allText().find("OCR 执行失败"), std::string::npos);
}

TEST(TesseractLanguages, plansTheModelsOfAHintOrTheDefaults) {
    test::TempDir data("tessdata-plan");
    for (const char* model : {"chi_sim", "eng", "chi_tra"})
        std::ofstream(data / (std::string(model) + ".traineddata")) << "x";
    struct Case {
        std::optional<std::string> hint;
        std::string models;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "chi_sim+eng", {"jpn"}},
        {"en", "eng", {}},
        {"en-GB", "eng", {}},
        {"zh-Hans", "chi_sim", {}},
        {"zh-Hant", "chi_tra", {}},
        {"zh-TW", "chi_tra", {}},
        // A hinted language without data: the installed defaults still read what they can.
        {"ko", "chi_sim+eng", {"kor"}},
        // A language without a model of its own reads like no hint.
        {"xx", "chi_sim+eng", {"jpn"}},
    };
    for (const Case& c : cases) {
        const auto plan = TesseractLanguages::plan(c.hint, data.path());
        EXPECT_EQ(plan.models, c.models) << c.hint.value_or("none");
        EXPECT_EQ(plan.missing, c.missing) << c.hint.value_or("none");
    }
    EXPECT_EQ(TesseractLanguages::packageFor("chi_sim"), "tesseract-ocr-chi-sim");
    EXPECT_EQ(TesseractLanguages::missingMessage({}), std::nullopt);
}

// Many callers, some cancelling before or while their turn comes: every call returns, and the
// ones not cancelled get their result. Run under ThreadSanitizer as well.
TEST(TesseractTextRecognizer, survivesThousandsOfConcurrentCallsAndCancellations) {
    TesseractTextRecognizer::Options options = withCLD2();
    options.workers = 3;
    TesseractTextRecognizer recognizer(options);
    Bitmap blank(24, 16);
    std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
    constexpr int kThreads = 6, kRounds = 400;
    std::atomic<int> finished{0}, wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::stop_source stop;
                std::thread canceller;
                if ((round + t) % 3 == 0) stop.request_stop();
                if ((round + t) % 3 == 1) canceller = std::thread([&stop] { stop.request_stop(); });
                const OCRResult r =
                    recognizer.recognize(blank, std::string("en"), true, stop.get_token());
                if (canceller.joinable()) canceller.join();
                if (!r.lines.empty()) ++wrong;
                if (!stop.stop_requested() && !r.regions.has_value()) ++wrong;
                ++finished;
            }
        });
        if (t == 2) recognizer.prepare();
    }
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(finished.load(), kThreads * kRounds);
    EXPECT_EQ(wrong.load(), 0);
}
