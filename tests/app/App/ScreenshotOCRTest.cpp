// The OCR and screenshot use cases with the real recogniser (Tesseract) and barcode reader
// (ZXing), a region picker that hands over a drawn "screen", and the cloud fallback against a
// loopback server speaking Baidu's protocol.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/App/ScreenshotOCR.hpp"
#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/OCR/CloudOCRFallback.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/language/CLD2LanguageRecognizer.hpp"
#include "platform/vision/TesseractTextRecognizer.hpp"
#include "platform/vision/ZXingBarcodeDetector.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/CodeImages.hpp"
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <QFont>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;
using app::ScreenRegion;
using app::ScreenshotOCR;

// Both paths are served from the same loopback base address, so the path alone tells a token
// request from a recognition request.
constexpr const char* kTokenPath = "/oauth/2.0/token";
constexpr const char* kBaiduPath = "/rest/2.0/ocr/v1/general_basic";
const std::string kLine = "Machine translation makes reading easier.";

// The baseline lies at y = 48 with 24-pixel type, so the line fits the default height of 80;
// taller images leave room beneath it for codes.
QImage textImage(const std::string& text, QSize size = QSize(640, 80)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    painter.drawText(16, 48, QString::fromStdString(text));
    return image;
}

// The inner call must be qualified: a plain `drawCode` would find this overload first, which hides
// the one that takes a painter.
void drawCode(QImage& image, ZXing::BarcodeFormat format, const std::string& payload, int size,
              QPoint at) {
    QPainter painter(&image);
    test::drawCode(painter, format, payload, size, at);
}

// Built at the first call and then shared by the tests. Each fixture keeps its own pointer to it,
// so a test can put another recogniser in its place without touching the next test.
std::shared_ptr<const TextRecognizer> sharedRecognizer() {
    static auto recognizer = [] {
        platform::TesseractTextRecognizer::Options options;
        options.languageRecognizer = std::make_shared<platform::CLD2LanguageRecognizer>();
        return std::make_shared<const platform::TesseractTextRecognizer>(options);
    }();
    return recognizer;
}

// Tests set the inputs (region, file, consent, permission), run a flow and read what the callbacks
// recorded. The callbacks look at those inputs when they are called, so they may change between
// commands, but the recogniser is copied when dependencies() is called and must be replaced before
// the use case is built.
class ScreenshotOCRTest : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip inside the base SetUp returns from that function alone, so it has to be checked
        // again here.
        if (IsSkipped()) return;
        // The key is there from the start, so in most tests the cloud service is turned on or off
        // through `cloudEnabled` alone.
        secrets->setSecret("bd-key|bd-secret", "ocr.baidu");
        server.on("POST", kTokenPath,
                  Reply::json(200, R"({"access_token":"24.token","expires_in":2592000})"));
        server.on("POST", kBaiduPath,
                  Reply::json(200, R"({"words_result":[{"words":"云端读出的字"}]})"));
    }

    ScreenshotOCR::Dependencies dependencies() {
        ScreenshotOCR::Dependencies d;
        // Answers before it returns, with no region standing for a cancelled selection. The count
        // lets a test see that the picker was not even opened.
        d.selectRegion = [this](app::ScreenRegionCompletion completion) {
            ++selections;
            completion(region);
        };
        d.ensureScreenRecording = [this] { return screenRecording; };
        d.recognizer = recognizer;
        d.barcodes = std::make_shared<platform::ZXingBarcodeDetector>();
        d.cloudFallback = std::make_shared<CloudOCRFallback>(
            CloudOCRFallback::Settings{
                [] { return false; },
                [this](const std::string& id) { return cloudEnabled.count(id) > 0; }},
            secrets,
            [this](const std::string& name, std::stop_token) {
                // Noted before the answer is given, so a refused question is recorded as well.
                asked.push_back(name);
                return allowCloud;
            },
            NetworkService::session(),
            CloudOCREndpoints{server.baseURL(), &oauth, server.baseURL()});
        d.showTranslation = [this](const std::string& text, bool continuable) {
            shown.push_back({text, continuable});
        };
        d.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
        d.notify = [this](const std::string& message) { notices.push_back(message); };
        d.chooseImageFile = [this](app::ImageFileAnswer chosen, app::ImageFileProgress) {
            // No file set means that the chooser was cancelled, which is a different answer from a
            // file that cannot be read.
            if (!chosenFile) return chosen(std::nullopt);
            chosen(app::FileManagerImageCapture::readImage(*chosenFile));
        };
        return d;
    }

    // Runs the flow and turns the event loop until its recognition has come back.
    void run(const std::function<void(ScreenshotOCR&)>& flow) {
        // Each run has a fresh use case with fresh dependencies, and it is gone when run()
        // returns. A failed assertion below leaves run() only; the calling test goes on with its
        // own checks.
        ScreenshotOCR useCase(dependencies());
        flow(useCase);
        ASSERT_TRUE(pumpUntil([&] { return useCase.recognitionsRunning() == 0; }, 20s));
        // The condition is never true, so the loop turns for the full 30 ms. A flow that starts no
        // recognition, such as a cancelled one, has a count of 0 at once and gets its time here
        // too.
        pumpUntil([] { return false; }, 30ms); // the posted result
    }

    std::shared_ptr<const TextRecognizer> recognizer = sharedRecognizer();
    LoopbackServer server;
    // Takes the server's address at construction, so `server` must be declared before it.
    BaiduOAuth oauth{server.baseURL()};
    std::shared_ptr<HeldSecretStore> secrets = std::make_shared<HeldSecretStore>();
    std::set<std::string> cloudEnabled;
    bool allowCloud = true;
    bool screenRecording = true;
    std::optional<ScreenRegion> region;
    std::optional<std::string> chosenFile;
    int selections = 0;
    std::vector<std::string> asked, copied, notices;
    std::vector<std::pair<std::string, bool>> shown;
};

TEST_F(ScreenshotOCRTest, screenshotTranslationShowsTheRegionsTextAsAContinuableOCRResult) {
    region = ScreenRegion{Rect(100, 200, 640, 80), textImage(kLine)};
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, kLine);
    EXPECT_TRUE(shown[0].second);
    EXPECT_TRUE(asked.empty()) << "text found on the device never goes to the cloud";
    EXPECT_EQ(server.requestCount(), 0u);
}

// Goes through the ways a capture can give nothing: no region, a null image, a blank image and no
// permission. The log capture covers all the runs and keeps adding up, so the check for an empty
// log has to follow the first run, before the others write their lines.
TEST_F(ScreenshotOCRTest, cancelledEmptyOrTextlessCapturesShowNothing) {
    ScopedLogCapture log;
    region.reset(); // Escape
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(log.sink().allText(), "") << "a cancelled selection leaves no log line";

    region = ScreenRegion{Rect(0, 0, 10, 10), QImage()};
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_NE(log.sink().allText().find("截图为空"), std::string::npos);

    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 300, 100), blank};
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_NE(log.sink().allText().find("OCR 未识别到文字"), std::string::npos);
    EXPECT_TRUE(shown.empty());

    screenRecording = false;
    // Cleared because the runs above counted their own selections. A region is still set, so a
    // picker opened without permission would be noticed by the count.
    selections = 0;
    run([](ScreenshotOCR& u) {
        u.startScreenshotTranslation();
        u.startSilentScreenshotOCR();
    });
    EXPECT_EQ(selections, 0);
}

TEST_F(ScreenshotOCRTest, silentOCRCopiesTheTextAndTheCodesPayloadsAndShowsNothing) {
    QImage screen = textImage(kLine, QSize(900, 300));
    drawCode(screen, ZXing::BarcodeFormat::QRCode, "https://quillora.example/码", 150, {700, 120});
    drawCode(screen, ZXing::BarcodeFormat::DataMatrix, "DM-7", 90, {560, 190});
    region = ScreenRegion{Rect(0, 0, 900, 300), screen};
    ScopedLogCapture log;
    run([](ScreenshotOCR& u) { u.startSilentScreenshotOCR(); });
    ASSERT_EQ(copied.size(), 1u);
    // The recognised line comes first and the two payloads follow in a single clipboard write, one
    // per line, the same shape that joinedWithPayloads gives.
    EXPECT_EQ(copied[0], kLine + "\nhttps://quillora.example/码\nDM-7");
    EXPECT_TRUE(shown.empty()) << "no window";
    EXPECT_TRUE(notices.empty()) << "the clipboard is the only output";
    EXPECT_NE(log.sink().allText().find("（二维码 2）"), std::string::npos);
}

TEST_F(ScreenshotOCRTest, silentOCROfACodeAloneCopiesJustItsPayload) {
    QImage screen(400, 260, QImage::Format_RGB32);
    screen.fill(Qt::white);
    drawCode(screen, ZXing::BarcodeFormat::Aztec, "only-the-code", 110, {270, 130});
    region = ScreenRegion{Rect(0, 0, 400, 260), screen};
    run([](ScreenshotOCR& u) { u.startSilentScreenshotOCR(); });
    // The match is exact, so a newline left over from the empty text part would fail it.
    EXPECT_EQ(copied, std::vector<std::string>{"only-the-code"});

    QImage blank(200, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 200, 100), blank};
    copied.clear();
    ScopedLogCapture log;
    run([](ScreenshotOCR& u) { u.startSilentScreenshotOCR(); });
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(notices.empty());
    EXPECT_NE(log.sink().allText().find("静默 OCR 未识别到文字/二维码"), std::string::npos);
}

TEST_F(ScreenshotOCRTest, withoutTextOnTheDeviceTheEnabledCloudServiceReadsAfterConsent) {
    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 300, 100), blank};
    cloudEnabled = {"ocr.baidu"};
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    // The question carries the name shown to the user, while the setting is looked up by the id
    // `ocr.baidu`.
    EXPECT_EQ(asked, std::vector<std::string>{"百度 OCR"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "云端读出的字");
    EXPECT_GT(server.requestCount(), 0u);
}

// The keyring cannot give the cloud service's key: nothing is sent, and the user is told why
// nothing was read in the keyring's own sentence; once it answers, the same capture is read in
// the cloud. A key that is not stored is not told, as before.
TEST_F(ScreenshotOCRTest, aKeyringThatCannotGiveTheCloudKeyIsSaidWhenNothingWasRead) {
    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 300, 100), blank};
    cloudEnabled = {"ocr.baidu"};
    secrets->refuseReads();
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_TRUE(shown.empty());
    // The key is read before the user is asked, so a keyring that does not answer ends the attempt
    // without a consent question.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(notices, std::vector<std::string>{unansweredRead});

    secrets->refuseReads(false);
    notices.clear();
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "云端读出的字");
    EXPECT_TRUE(notices.empty());

    // Removes the key, so the next run meets a key that is absent where the first met one that
    // could not be read. The first gives a notice, this one none.
    secrets->setSecret(std::nullopt, "ocr.baidu");
    shown.clear();
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(ScreenshotOCRTest, aRefusedConsentSendsNothingAtAll) {
    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 300, 100), blank};
    // `ocr.tencent` is enabled too but gets no key in SetUp; the question is put once, for Baidu.
    cloudEnabled = {"ocr.baidu", "ocr.tencent"};
    allowCloud = false;
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_EQ(asked, std::vector<std::string>{"百度 OCR"});
    EXPECT_TRUE(shown.empty());
    // The count takes in the token path as well, so not even an access token is fetched before the
    // user agrees.
    EXPECT_EQ(server.requestCount(), 0u) << "the loopback server saw no request";
}

TEST_F(ScreenshotOCRTest, continuedCaptureHandsOverOnlyRecognisedText) {
    std::vector<std::string> handed;
    region = ScreenRegion{Rect(0, 0, 640, 80), textImage(kLine)};
    run([&](ScreenshotOCR& u) {
        u.captureScreenshotText([&](const std::string& text) { handed.push_back(text); });
    });
    EXPECT_EQ(handed, std::vector<std::string>{kLine});
    region.reset();
    run([&](ScreenshotOCR& u) {
        u.captureScreenshotText([&](const std::string& text) { handed.push_back(text); });
    });
    // Still 1 after the cancelled selection: the callback is not called at all, rather than called
    // with an empty text.
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(ScreenshotOCRTest, anImageFileIsTranslatedWithItsCodesAndABadOneIsNamed) {
    TempDir folder("ocr-files");
    QImage picture = textImage(kLine, QSize(800, 240));
    drawCode(picture, ZXing::BarcodeFormat::QRCode, "file-qr", 120, {640, 100});
    const std::string png = (folder / "picture.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(png)));
    chosenFile = png;
    run([](ScreenshotOCR& u) { u.startFileImageOCR(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, kLine + "\nfile-qr");
    // Unlike the text of a screen region, the text of a file is not offered for continuing.
    EXPECT_FALSE(shown[0].second);

    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the flow opens the file.
    std::ofstream(folder / "broken.png") << "not a png";
    chosenFile = (folder / "broken.png").string();
    run([](ScreenshotOCR& u) { u.startFileImageOCR(); });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("broken.png"), std::string::npos) << notices[0];
    // `shown` is not cleared between the runs, so staying at 1 means that the broken file, and
    // below the cancelled chooser, added nothing.
    EXPECT_EQ(shown.size(), 1u);

    chosenFile.reset(); // the chooser cancelled
    run([](ScreenshotOCR& u) { u.startFileImageOCR(); });
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ScreenshotOCRTest, missingLanguageDataIsNamedWhenNothingWasRead) {
    TempDir empty("tessdata-none");
    platform::TesseractTextRecognizer::Options options;
    options.dataDirectory = empty.path();
    // Must be in place before run() is called, since run() copies it into the dependencies.
    recognizer = std::make_shared<platform::TesseractTextRecognizer>(options);
    region = ScreenRegion{Rect(0, 0, 640, 80), textImage(kLine)};
    run([](ScreenshotOCR& u) { u.startScreenshotTranslation(); });
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("tesseract-ocr-chi-sim"), std::string::npos) << notices[0];

    // Silent OCR says it only in the log.
    notices.clear();
    ScopedLogCapture log;
    run([](ScreenshotOCR& u) { u.startSilentScreenshotOCR(); });
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_NE(log.sink().allText().find("tesseract-ocr-chi-sim"), std::string::npos);
}

TEST(ScreenshotOCRJoin, putsTheTextFirstAndDropsEmptyParts) {
    struct Case {
        std::string text;
        std::vector<std::string> payloads;
        std::string joined;
    };
    // Empty payloads leave no blank line: an empty one, "b" and another empty one after the text
    // give the text, a newline and "b". When all the parts are empty, the result is empty too.
    const std::vector<Case> cases = {
        {"正文", {"a", "b"}, "正文\na\nb"},
        {"", {"only"}, "only"},
        {"正文", {"", "b", ""}, "正文\nb"},
        {"", {"", ""}, ""},
        {"正文", {}, "正文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotOCR::joinedWithPayloads(c.text, c.payloads), c.joined) << c.joined;
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

// Reads a fixed text after a short, varying while, on whatever thread asks.
class SlowFakeRecognizer final : public TextRecognizer {
public:
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        // The pause goes through 50, 100, 150, 200, 250, 300 and then 0 microseconds, since the
        // seventh call gives 7 % 7 = 0. The results thus come back at varying moments around the
        // destruction of their use case.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (++calls_ % 7)));
        OCRResult result;
        result.imageSize = {static_cast<double>(image.width), static_cast<double>(image.height)};
        result.lines.push_back(OCRLine{"text", Rect(0.1, 0.1, 0.5, 0.2), 0.9, "en", std::nullopt});
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }

private:
    // Atomic because one fake serves the recognitions of many use cases, which can overlap on
    // different threads.
    mutable std::atomic<int> calls_{0};
};

// Thousands of recognitions, most of their use cases destroyed while they run: none of their
// results reaches a use case that is gone, and every one that stays gets its own.
TEST_F(ScreenshotOCRTest, resultsNeverReachAUseCaseThatIsGone) {
    auto fake = std::make_shared<SlowFakeRecognizer>();
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 16, 16), small};
    std::atomic<int> afterDestruction{0};
    int delivered = 0, expected = 0;
    for (int round = 0; round < 2000; ++round) {
        // Shared with the callback, so the flag can still be read if the callback runs after the
        // use case and this round are gone.
        auto alive = std::make_shared<bool>(true);
        ScreenshotOCR::Dependencies d = dependencies();
        d.recognizer = fake;
        // Leaves the fake recogniser as the sole source of a result, with no barcode pass and no
        // cloud attempt to blur the count.
        d.barcodes = nullptr;
        d.cloudFallback = nullptr;
        d.copyToClipboard = [alive, &afterDestruction, &delivered](const std::string&) {
            if (!*alive) ++afterDestruction;
            ++delivered;
        };
        d.notify = nullptr;
        auto useCase = std::make_unique<ScreenshotOCR>(std::move(d));
        useCase->startSilentScreenshotOCR();
        // Rounds 0, 4, 8 and so on keep their use case until its result is in, which makes 500
        // expected deliveries out of 2000 rounds. In the other rounds the use case goes straight
        // after the start.
        if (round % 4 == 0) {
            ++expected;
            ASSERT_TRUE(pumpUntil([&] { return useCase->recognitionsRunning() == 0; }, 5s));
            QCoreApplication::processEvents();
        }
        // The flag falls after the destructor has finished, so a callback counted in
        // `afterDestruction` really came too late.
        useCase.reset();
        *alive = false;
        // Turning the loop now and then lets results posted for earlier use cases run in the
        // middle of the flood, while more recognitions are still being started.
        if (round % 50 == 0) QCoreApplication::processEvents();
    }
    // Wait for the threads first, then turn the loop once more: a thread may post its result just
    // before it ends, and a late delivery has to be run before the counts are read.
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(afterDestruction.load(), 0);
    EXPECT_EQ(delivered, expected);
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

enum class Fault { outOfMemory, error };

const char* faultName(Fault fault) {
    return fault == Fault::outOfMemory ? "out of memory" : "an error";
}

// Called with the recogniser's mutex held; the unwinding gives the lock back, so calls() still
// works after the fault.
[[noreturn]] void throwFault(Fault fault) {
    if (fault == Fault::outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("识别器内部出错");
}

// Reads "text" from any image. Its first call waits until released when told to hold, as a long
// recognition of a large photo would, and then throws `fault` when one is given.
class GatedRecognizer final : public TextRecognizer {
public:
    explicit GatedRecognizer(bool hold = true, std::optional<Fault> fault = std::nullopt)
        : fault_(fault), held_(hold) {}
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so calls() == 1 tells a test that the first recognition is
        // under way. Later calls pass neither the gate nor the fault, which lets one object fail
        // once and then read.
        if (++calls_ == 1) {
            // The wait gives up the mutex, so calls() and release() can get in from the test's
            // thread. Checking `held_` also covers a release that came before the wait.
            released_.wait(lock, [this] { return !held_; });
            if (fault_) throwFault(*fault_);
        }
        OCRResult result;
        result.imageSize = {static_cast<double>(image.width), static_cast<double>(image.height)};
        result.lines.push_back(OCRLine{"text", Rect(0.1, 0.1, 0.5, 0.2), 0.9, "en", std::nullopt});
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Opens the gate for good, since nothing sets `held_` again. Calling it twice does no harm, as
    // happens when a test releases the gate and TearDown does so again.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }

private:
    std::optional<Fault> fault_;
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    mutable int calls_ = 0;
    bool held_;
};

// A use case whose image files come from a counted fake: each request that looks for a file
// gets a fresh picture, answered later on the interface thread as the real capture answers.
class FileImageFloodTest : public ScreenshotOCRTest {
protected:
    std::unique_ptr<ScreenshotOCR> makeUseCase(std::shared_ptr<const TextRecognizer> with = {}) {
        ScreenshotOCR::Dependencies d = dependencies();
        // Without an argument the use case gets the fixture's gated recogniser, the one that
        // TearDown releases.
        d.recognizer = with ? std::move(with) : gated;
        d.barcodes = nullptr;
        d.cloudFallback = nullptr;
        d.chooseImageFile = [this](app::ImageFileAnswer chosen, app::ImageFileProgress) {
            ++chooses;
            auto pixels = std::make_shared<const Bitmap>(64, 64);
            pictures.push_back(pixels);
            app::ChosenImage image{"/photos/" + std::to_string(chooses) + ".png", pixels};
            // Posted, so the answer arrives after the chooser call has returned and needs a turn
            // of the event loop. The image is moved out, which leaves no copy of the picture in
            // the posted closure.
            MainThread::post([chosen, image]() mutable { chosen(std::move(image)); });
        };
        return std::make_unique<ScreenshotOCR>(std::move(d));
    }
    // Expired entries stay in the list, so this counts the pictures that something still owns and
    // not the files chosen so far.
    int livePictures() const {
        int live = 0;
        for (const auto& picture : pictures)
            live += picture.expired() ? 0 : 1;
        return live;
    }
    // The gate opens first: a recognition still held, say after a failed assertion, would keep its
    // thread running and the wait for the threads would run out.
    void TearDown() override {
        gated->release();
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
        ScreenshotOCRTest::TearDown();
    }

    std::shared_ptr<GatedRecognizer> gated = std::make_shared<GatedRecognizer>();
    int chooses = 0;
    // Weak, so that the fixture itself does not keep a picture alive and livePictures() shows what
    // the use case and its recognition hold.
    std::vector<std::weak_ptr<const Bitmap>> pictures;
};

// A file manager's copy offered and the command sent every moment while a large photo is being
// recognised: one recognition runs, one request waits holding no picture, and every later one
// merges into it; once the first answers, the waiting one takes its file and runs.
TEST_F(FileImageFloodTest, aFloodRunsOneRecognitionAndOneWaitingRequest) {
    auto useCase = makeUseCase();
    useCase->startFileImageOCR();
    // The flood has to begin while the recogniser is inside its first call; a request sent earlier
    // would not prove that a running recognition holds it back.
    ASSERT_TRUE(pumpUntil([&] { return gated->calls() == 1; }, 20s));
    for (int i = 0; i < 300; ++i) {
        useCase->startFileImageOCR();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(chooses, 1) << "a waiting request reads no file";
    EXPECT_EQ(useCase->recognitionsRunning(), 1);
    EXPECT_EQ(livePictures(), 1);

    gated->release();
    ASSERT_TRUE(pumpUntil([&] { return shown.size() == 2; }, 20s));
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    // Time for a recognition too many to show itself. Of 301 requests, one ran and one waited, so
    // the totals below must stay at 2.
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(gated->calls(), 2);
    EXPECT_EQ(chooses, 2);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(livePictures(), 0) << "every picture is let go once recognised";

    // Idle again: the next request runs at once.
    useCase->startFileImageOCR();
    ASSERT_TRUE(pumpUntil([&] { return shown.size() == 3; }, 20s));
    EXPECT_EQ(chooses, 3);
}

// The recognition cannot start (no thread), and the use case goes while a request waits: the
// flow ends either way, and nothing is shown or held afterwards.
TEST_F(FileImageFloodTest, aRecognitionThatCannotStartOrAUseCaseGoneEndsTheFlow) {
    auto useCase = makeUseCase();
    {
        // Thread starts fail until this block ends, so the request that is to succeed comes after
        // it.
        BackgroundThreads::ScopedStartFailure noThreads;
        ScopedLogCapture log;
        useCase->startFileImageOCR();
        // The failed start's answer, which comes later, as every answer does.
        ASSERT_TRUE(pumpUntil(
            [&] {
                return log.sink().allText().find("文件管理器图片未识别到文字") != std::string::npos;
            },
            20s));
        EXPECT_EQ(chooses, 1);
        EXPECT_EQ(livePictures(), 0);
        EXPECT_NE(log.sink().allText().find("OCR 执行失败"), std::string::npos);
    }
    EXPECT_TRUE(shown.empty());
    useCase->startFileImageOCR(); // not left waiting behind the one that failed
    ASSERT_TRUE(pumpUntil([&] { return gated->calls() == 1; }, 20s));
    EXPECT_EQ(chooses, 2);

    useCase->startFileImageOCR(); // waits
    // The first recognition is still held at the gate here, so its result comes back, after the
    // release, to a use case that is gone.
    useCase.reset();
    gated->release();
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    pumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(shown.empty());
    // One file was chosen for the start that failed and one for the held recognition; a third
    // would belong to the request that waited.
    EXPECT_EQ(chooses, 2) << "the waiting request went with its use case";
    EXPECT_EQ(livePictures(), 0);
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

// Memory running out has a sentence of its own, while another exception is logged with its own
// message, so the second text must match the one in throwFault().
std::string recognitionFailure(Fault fault) {
    return fault == Fault::outOfMemory ? "OCR 执行失败：内存不足" : "OCR 执行失败：识别器内部出错";
}

// A recognition that throws is an empty recognition: the request waiting behind it is taken
// up, and the next command is served as if nothing had happened.
TEST_F(FileImageFloodTest, aRecognizerThatThrowsAnswersAndTheWaitingRequestIsTakenUp) {
    for (Fault fault : {Fault::outOfMemory, Fault::error}) {
        SCOPED_TRACE(faultName(fault));
        auto thrower = std::make_shared<GatedRecognizer>(true, fault);
        auto useCase = makeUseCase(thrower);
        ScopedLogCapture log;
        // The fixture's counters carry over from the first fault to the second, so each pass
        // measures from where it began.
        const int choosesBefore = chooses;
        const std::size_t shownBefore = shown.size();
        useCase->startFileImageOCR();
        ASSERT_TRUE(pumpUntil([&] { return thrower->calls() == 1; }, 20s));
        useCase->startFileImageOCR(); // waits behind the recognition that will throw
        thrower->release();
        // One more result and not two: the recognition that throws shows nothing, and the one that
        // waited shows its text.
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 1; }, 20s))
            << log.sink().allText();
        EXPECT_EQ(chooses, choosesBefore + 2) << "the waiting request looked for its file";
        EXPECT_NE(log.sink().allText().find(recognitionFailure(fault)), std::string::npos)
            << log.sink().allText();
        EXPECT_NE(log.sink().allText().find("文件管理器图片未识别到文字/二维码"),
                  std::string::npos);

        ASSERT_TRUE(pumpUntil([&] { return useCase->recognitionsRunning() == 0; }, 20s));
        useCase->startFileImageOCR(); // the next command
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == shownBefore + 2; }, 20s));
        EXPECT_EQ(chooses, choosesBefore + 3);
        // The log has no line about declining to open another, so neither the request that waited
        // nor the next command was dropped as one too many.
        EXPECT_EQ(log.sink().allText().find("不再另开一个"), std::string::npos);
    }
}

// The screen flows end too when the recogniser throws: the failure is logged, nothing is shown
// or copied, the recognition is no longer counted, and the next capture is read.
TEST_F(ScreenshotOCRTest, aRecognizerThatThrowsEndsTheScreenFlowsAndTheNextIsRead) {
    QImage small(64, 32, QImage::Format_RGB32);
    small.fill(Qt::white);
    region = ScreenRegion{Rect(0, 0, 64, 32), small};
    for (Fault fault : {Fault::outOfMemory, Fault::error}) {
        SCOPED_TRACE(faultName(fault));
        for (bool silent : {false, true}) {
            SCOPED_TRACE(silent ? "silent OCR" : "screenshot translation");
            // Not held, so the first call throws at once and the second reads. It is replaced
            // before the use case is built, because dependencies() copies the pointer.
            recognizer = std::make_shared<GatedRecognizer>(false, fault);
            // Kept for both commands, unlike in run(), so the second one shows that the same use
            // case recovers. No cloud service is enabled, so the failed recognition stays without
            // text.
            ScreenshotOCR useCase(dependencies());
            ScopedLogCapture log;
            const auto start = [&] {
                silent ? useCase.startSilentScreenshotOCR() : useCase.startScreenshotTranslation();
            };
            const std::string nothing =
                silent ? "静默 OCR 未识别到文字/二维码" : "OCR 未识别到文字";
            start();
            ASSERT_TRUE(pumpUntil(
                [&] { return log.sink().allText().find(nothing) != std::string::npos; }, 20s));
            EXPECT_NE(log.sink().allText().find(recognitionFailure(fault)), std::string::npos);
            EXPECT_TRUE(pumpUntil([&] { return useCase.recognitionsRunning() == 0; }, 20s));
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(copied.empty());

            start();
            // One flow fills `shown` and the other `copied`, so the sum serves both.
            ASSERT_TRUE(pumpUntil([&] { return shown.size() + copied.size() == 1; }, 20s));
            EXPECT_EQ(silent ? copied.at(0) : shown.at(0).first, "text");
            // The fixture lives through all four passes, two faults by two flows, so the results
            // are cleared for the next one.
            shown.clear();
            copied.clear();
        }
    }
}

} // namespace
} // namespace quillora::test
