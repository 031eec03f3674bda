// Barcodes with the machine's ZXing, on images that hold codes made by ZXing's own writer at
// known places, beside drawn text as in a screen capture.
#include "platform/vision/ZXingBarcodeDetector.hpp"

#include "platform/graphics/BitmapImage.hpp"
#include "tests/platform/vision/RenderedText.hpp"
#include "tests/support/CodeImages.hpp"

#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace quillora;
using namespace quillora::platform;

namespace {

// Order matters here: results come back in the order of the symbologies asked for, and the tests
// below expect QR before Aztec before Data Matrix from this list.
const std::vector<BarcodeSymbology> kScreen(BarcodeDetector::screenSymbologies.begin(),
                                            BarcodeDetector::screenSymbologies.end());

using test::codeImage;

// `size` is the side asked of the writer and `at` the top-left corner of the drawn image, so both
// include the quiet zone around the modules.
struct Placed {
    ZXing::BarcodeFormat format;
    std::string text;
    int size;
    QPoint at;
};

// A light screen with a paragraph of text and the codes at their places.
Bitmap screen(const std::vector<Placed>& codes, QSize size = QSize(1200, 800)) {
    // Drawing text needs Qt's font system, which exists only with a GUI application, so this comes
    // before the painter.
    test::ensureGuiApplication();
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    // The text box is 120 pixels high about the middle: y 340 to 460 on the default screen. Codes
    // are painted after it, so text may touch a code's quiet zone but not run over its modules.
    painter.drawText(QRect(40, size.height() / 2 - 60, size.width() - 80, 120), Qt::TextWordWrap,
                     QString::fromUtf8("扫描下方的二维码即可打开链接。Scan the code to open the "
                                       "page; the codes below hold the same address."));
    for (const Placed& code : codes)
        painter.drawImage(code.at, codeImage(code.format, code.text, code.size));
    // The painter must let go of the image before it is converted.
    painter.end();
    return BitmapImage::fromQImage(image);
}

std::vector<std::string> detect(const Bitmap& image,
                                const std::vector<BarcodeSymbology>& symbologies = kScreen) {
    // Built at first use and kept, so the tests that go through this helper also cover one
    // detector searching many images in a row.
    static ZXingBarcodeDetector detector;
    return detector.detect(image, symbologies);
}

using F = ZXing::BarcodeFormat;

} // namespace

TEST(ZXingBarcodeDetector, readsAQRCodeAndNothingWithoutCodes) {
    EXPECT_EQ(detect(screen({{F::QRCode, "https://quillora.example/二维码", 160, {90, 70}}})),
              (std::vector<std::string>{"https://quillora.example/二维码"}));
    EXPECT_TRUE(detect(screen({})).empty());
    // An empty bitmap has no pixels to search and must give an empty result, not an error.
    EXPECT_TRUE(detect(Bitmap()).empty());
}

// The Aztec code stands at y 60 and the QR code at y 600, and the Data Matrix is drawn first;
// "qr-first" leading the result shows that neither height nor drawing order decides between
// symbologies.
TEST(ZXingBarcodeDetector, findsAztecAndDataMatrixAwayFromTheCentreInSymbologyOrder) {
    const Bitmap image = screen({
        {F::DataMatrix, "DM-0042", 110, {980, 640}},
        {F::Aztec, "Aztec 你好", 130, {1000, 60}},
        {F::QRCode, "qr-first", 150, {60, 600}},
    });
    EXPECT_EQ(detect(image), (std::vector<std::string>{"qr-first", "Aztec 你好", "DM-0042"}));
    // Only what is asked for, in the order asked.
    EXPECT_EQ(detect(image, {BarcodeSymbology::dataMatrix, BarcodeSymbology::aztec}),
              (std::vector<std::string>{"DM-0042", "Aztec 你好"}));
}

TEST(ZXingBarcodeDetector, findsAztecAndDataMatrixWhereverTheyStand) {
    // Sizes from a small code to one larger than a crop, at corners, edges and in between.
    const std::vector<QPoint> places = {{0, 0},     {1080, 0}, {0, 680},  {1080, 680}, {333, 123},
                                        {777, 555}, {555, 20}, {20, 400}, {600, 420},  {1010, 300}};
    for (const F format : {F::Aztec, F::DataMatrix}) {
        // At 120 pixels the outer places touch the edges exactly: 1080 + 120 = 1200 and 680 + 120
        // = 800. At 80 they leave a strip of 40.
        for (const int size : {80, 120}) {
            for (const QPoint& at : places) {
                // The whole vector is compared, so a code reported twice fails just as a missed
                // one does.
                const auto found = detect(screen({{format, "payload-1234", size, at}}));
                EXPECT_EQ(found, (std::vector<std::string>{"payload-1234"}))
                    << ZXing::ToString(format) << " " << size << " px at " << at.x() << ","
                    << at.y();
            }
        }
        const auto large = detect(screen({{format, "large-code", 420, {700, 300}}}));
        EXPECT_EQ(large, (std::vector<std::string>{"large-code"})) << ZXing::ToString(format);
    }
}

// Position orders codes only within a symbology: "upper" (y 40) precedes "lower" (y 600), yet both
// precede the Aztec codes at y 100 and 500. Equal payloads at different places must not be merged.
TEST(ZXingBarcodeDetector, twoCodesWithOnePayloadGiveItTwiceTopToBottom) {
    const Bitmap image = screen({
        {F::Aztec, "same", 100, {700, 500}},
        {F::Aztec, "same", 100, {200, 100}},
        {F::QRCode, "lower", 120, {100, 600}},
        {F::QRCode, "upper", 120, {900, 40}},
    });
    EXPECT_EQ(detect(image), (std::vector<std::string>{"upper", "lower", "same", "same"}));
}

TEST(ZXingBarcodeDetector, readsCodesInASmallCaptureAndOnATransparentImage) {
    // A tight region around one code, smaller than a crop.
    EXPECT_EQ(detect(screen({{F::Aztec, "tight", 90, {130, 8}}}, QSize(240, 110))),
              (std::vector<std::string>{"tight"}));
    // Black modules on a transparent background read as on white.
    QImage code = codeImage(F::QRCode, "alpha", 120).convertToFormat(QImage::Format_ARGB32);
    // The writer's image holds pure black and pure white only, so red 255 picks out the
    // background. Cleared pixels become black with zero alpha: a reader that ignored alpha would
    // see one solid black square.
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            if (qRed(code.pixel(x, y)) == 255) code.setPixel(x, y, qRgba(0, 0, 0, 0));
    EXPECT_EQ(detect(BitmapImage::fromQImage(code)), (std::vector<std::string>{"alpha"}));
}

TEST(ZXingBarcodeDetector, aStoppedSearchGivesNothing) {
    std::stop_source stop;
    // Stopped before the search begins, so the outcome does not depend on timing; the image does
    // hold a code that would otherwise be found.
    stop.request_stop();
    ZXingBarcodeDetector detector;
    EXPECT_TRUE(
        detector.detect(screen({{F::QRCode, "x", 120, {10, 10}}}), kScreen, stop.get_token())
            .empty());
}

TEST(ZXingBarcodeDetector, givesTheSameAnswerOnTheCallingThreadAsOnThePool) {
    const Bitmap image = screen({
        {F::DataMatrix, "dm", 100, {40, 40}},
        {F::Aztec, "az", 100, {900, 620}},
    });
    ZXingBarcodeDetector alone(nullptr);
    EXPECT_EQ(alone.detect(image, kScreen), detect(image));
    // Pins the answer itself, since two empty results would also have compared equal.
    EXPECT_EQ(detect(image), (std::vector<std::string>{"az", "dm"}));
}

// Searches from several threads at once over one pool, some stopped while they run: each
// either finds its code or, stopped, nothing. Run under ThreadSanitizer as well (with more
// rounds there).
TEST(ZXingBarcodeDetector, survivesManyConcurrentSearchesAndStops) {
    const Bitmap image = screen({{F::Aztec, "small", 80, {200, 20}}}, QSize(320, 140));
    // Declared before the detector that is given its address, so it is destroyed after it.
    WorkerPool pool(3);
    ZXingBarcodeDetector detector(&pool);
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round) {
                std::stop_source stop;
                std::thread stopper;
                // One round in four is stopped, shifted by thread: thread 0 in rounds 0, 4, 8,
                // thread 1 in rounds 3, 7, 11. In a given round number exactly one of the four
                // callers has a stopper.
                if ((round + t) % 4 == 0) stopper = std::thread([&stop] { stop.request_stop(); });
                const auto found = detector.detect(image, kScreen, stop.get_token());
                // The stopper refers to `stop`, so it must end before that goes out of scope;
                // after the join the flag read below is also final.
                if (stopper.joinable()) stopper.join();
                const bool stopped = stop.stop_requested();
                if (!stopped && found != std::vector<std::string>{"small"}) ++wrong;
                // A stop may come too late to matter, so a stopped search may still give the full
                // answer, but nothing else.
                if (stopped && !found.empty() && found != std::vector<std::string>{"small"})
                    ++wrong;
                ++done;
            }
        });
    }
    for (std::thread& c : callers)
        c.join();
    // 4 threads of 60 rounds each.
    EXPECT_EQ(done.load(), 240);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ZXingBarcodeDetector, reportsWhereEachCodeStandsInPixels) {
    ZXingBarcodeDetector detector;
    const Bitmap image = screen({
        {F::QRCode, "q", 140, {90, 560}},
        {F::Aztec, "a", 120, {333, 123}},
        {F::DataMatrix, "d", 100, {1020, 610}},
    });
    const auto codes = detector.detectCodes(image, kScreen);
    // Fatal on a mismatch, because the loop below indexes three codes.
    ASSERT_EQ(codes.size(), 3u);
    // Listed in symbology order, so that drawn[i] belongs to codes[i].
    const std::vector<QRect> drawn = {
        {90, 560, 140, 140}, {333, 123, 120, 120}, {1020, 610, 100, 100}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect& box = codes[i].box;
        const QRect& d = drawn[i];
        // One pixel of slack on each side. QRect::right() is the last pixel inside: for the QR
        // code 90 + 140 - 1 = 229, so the limit of 231 is one past the far edge at 230.
        EXPECT_GE(box.minX(), d.left() - 1) << i;
        EXPECT_GE(box.minY(), d.top() - 1) << i;
        EXPECT_LE(box.maxX(), d.right() + 2) << i;
        EXPECT_LE(box.maxY(), d.bottom() + 2) << i;
        // The drawn size includes the quiet zone, which the box may leave out; a box around a mere
        // part of the code still fails, as 140 pixels require more than 98.
        EXPECT_GT(box.width, 0.7 * d.width()) << i;
        EXPECT_GT(box.height, 0.7 * d.height()) << i;
    }
    EXPECT_EQ(codes[1].symbology, BarcodeSymbology::aztec);
    // Blanked, the image holds no code any more.
    EXPECT_TRUE(detector.detect(BarcodeDetector::withCodesBlanked(image, codes), kScreen).empty());
}
