/*
 * Runs ImageTranslateUseCase with in-memory fakes and checks which texts reach the translator, in
 * what order, and what is returned or thrown. The fake recognizer's texts become lines, the run
 * turns them into prompts, and Harness records each prompt before passing it to the test's reply
 * function. Several texts go out first as one numbered batch; a reply that cannot be split by its
 * numbers leads to one call per block. A test therefore sets the texts or the image first, calls
 * the harness, and then reads its calls and the result.
 */
#include "core/ImageTranslation/ImageTranslateUseCase.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Providers/TextRecognizer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace quillora;

namespace {

// Answers a fixed result with one line per text, stacked top to bottom.
struct FakeRecognizer final : TextRecognizer {
    std::vector<std::string> texts;
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        OCRResult result;
        result.imageSize = {double(image.width), double(image.height)};
        // Line i has its y at 0.8 - 0.25 * i, so three texts get 0.8, 0.55 and 0.3. Each is 0.1
        // high, which leaves a gap of 0.15 between neighbours. A fifth text would land at -0.2,
        // outside the unit range.
        for (std::size_t i = 0; i < texts.size(); ++i)
            result.lines.push_back({texts[i], Rect(0.1, 0.8 - 0.25 * double(i), 0.6, 0.1), 0.9,
                                    std::nullopt, std::nullopt});
        result.regions = std::vector<OCRRegion>{}; // a layout without paragraphs: lines are used
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

struct NullRenderer final : OverlayRenderer {
    // Gives a square of the font size whatever the length of the text, and a zero size for empty
    // text, so no layout here depends on an installed font.
    Size measure(const std::string& text, double size, double, const std::string&) const override {
        return text.empty() ? Size{} : Size{size, size};
    }
    // Hands the base back unpainted, so the pixels of a result say nothing about drawing.
    std::optional<Bitmap> render(Bitmap base, const std::vector<OverlayItem>&,
                                 const std::string&) const override {
        return base;
    }
    std::optional<Bitmap> renderAnnotated(Bitmap base, const std::vector<OverlayItem>&,
                                          const std::string&) const override {
        return base;
    }
};

// Holds one run's input, fakes and recorded prompts. The run gets the fakes by address, so the
// harness has to stay alive until the call returns.
struct Harness {
    FakeRecognizer recognizer;
    RuleInpainter inpainter;
    NullRenderer renderer;
    std::vector<std::string> calls;
    Bitmap image = Bitmap(120, 80);

    // The default stop token has no stop source behind it, so a run without one cannot be
    // cancelled.
    ImageTranslateUseCase::Result operator()(std::function<std::string(const std::string&)> reply,
                                             std::stop_token stop = {}) {
        const ImageTranslateUseCase::Services services{&recognizer, &inpainter, &renderer, "font",
                                                       nullptr};
        return ImageTranslateUseCase::run(
            image, services,
            [&](const std::string& text, std::stop_token) {
                // Recorded before the reply runs, so a call whose reply throws still counts. The
                // failure tests rely on this: a batch that throws gives 1 call, not 0.
                calls.push_back(text);
                return reply(text);
            },
            stop);
    }
};

// Keeps the order of the regions. A block that was left untranslated shows up as an empty string,
// not as a gap in the list.
std::vector<std::string> translations(const ImageTranslateUseCase::Result& result) {
    std::vector<std::string> out;
    for (const auto& region : result.regions)
        out.push_back(region.translatedText);
    return out;
}

} // namespace

TEST(ImageTranslateUseCase, noTextMeansNoCallAndTheCapturedImage) {
    Harness run;
    // Marks one pixel, because a blank bitmap of the same size would otherwise pass for the
    // captured image.
    run.image.pixel(3, 3)[0] = 77;
    const auto result = run([](const std::string&) -> std::string { return "x"; });
    EXPECT_TRUE(run.calls.empty());
    EXPECT_TRUE(result.regions.empty());
    EXPECT_EQ(result.artifact.image, run.image);
}

TEST(ImageTranslateUseCase, translatesWithAsFewCallsAsTheReplyAllows) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::function<std::string(const std::string&)> reply;
        std::vector<std::string> calls;
        std::vector<std::string> translations;
    };
    const auto numbered = [](const std::string&) { return std::string("1. 一\n2. 二\n3. 三"); };
    // Answers the batch, told by its leading "1. ", without entry 2, and any other text with 译 in
    // front. The expected 译a, 译b, 译c instead of 一 and 三 show that an incomplete batch reply is
    // dropped whole, not filled up.
    const auto gap = [](const std::string& text) {
        return text.rfind("1. ", 0) == 0 ? std::string("1. 一\n3. 三") : "译" + text;
    };
    // Gives all three entries, but with CR LF between them. They are not taken as separate
    // entries, so the batch is followed by single calls for a, b and c.
    const auto crlf = [](const std::string& text) {
        return text.rfind("1. ", 0) == 0 ? std::string("1. 一\r\n2. 二\r\n3. 三\r\n") : "译" + text;
    };
    // A lone block is sent as bare text. Several blocks are numbered from 1 and joined by a line
    // feed, with none after the last, and the calls are compared with that exact text.
    const std::vector<Case> cases = {
        {"one block: its plain text",
         {"Open"},
         [](const std::string&) { return std::string("打开"); },
         {"Open"},
         {"打开"}},
        {"three numbered: one call",
         {"a", "b", "c"},
         numbered,
         {"1. a\n2. b\n3. c"},
         {"一", "二", "三"}},
        {"entry 2 missing: batch, then each in order",
         {"a", "b", "c"},
         gap,
         {"1. a\n2. b\n3. c", "a", "b", "c"},
         {"译a", "译b", "译c"}},
        {"CR LF reply, one line: batch, then each in order",
         {"a", "b", "c"},
         crlf,
         {"1. a\n2. b\n3. c", "a", "b", "c"},
         {"译a", "译b", "译c"}},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case, since the recorded calls are not cleared between runs.
        Harness run;
        run.recognizer.texts = c.blocks;
        const auto result = run(c.reply);
        EXPECT_EQ(run.calls, c.calls) << c.name;
        EXPECT_EQ(translations(result), c.translations) << c.name;
        // An ASSERT, because the loop below indexes the regions by the block count and would read
        // past the end of a shorter result.
        ASSERT_EQ(result.regions.size(), c.blocks.size()) << c.name;
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            EXPECT_EQ(result.regions[i].sourceText, c.blocks[i]) << c.name;
    }
}

TEST(ImageTranslateUseCase, aFailedTranslationIsAFailureNotTheSourceRepainted) {
    const auto serverError = CloudEngineError::http(500);
    const auto declined = CloudEngineError::consentDenied();
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        // Block texts (and "batch") that fail, with the error thrown.
        std::map<std::string, CloudEngineError> failures;
        // Set when the run must throw, and then compared with the error. Empty when the run must
        // return, and then the translations are compared.
        std::optional<CloudEngineError> thrown;
        // Counts the batch and the single calls, failed ones included: one batch plus a, b and c
        // makes 4.
        std::size_t callCount;
        std::vector<std::string> translations;
    };
    // A server error on one block does not stop the others: with a failing on 500 and b on 429,
    // all 3 calls are made and the first error, 500, is thrown. A refusal does stop them: the
    // batch and a make 2 calls, and b is not asked.
    const std::vector<Case> cases = {
        {"the batch fails: the run ends with its error",
         {"a", "b"},
         {{"batch", serverError}},
         serverError,
         1,
         {}},
        {"the only block fails", {"a"}, {{"a", serverError}}, serverError, 1, {}},
        {"one block of several fails: left as it was",
         {"a", "b", "c"},
         {{"b", serverError}},
         std::nullopt,
         4,
         {"译a", "", "译c"}},
        {"a refusal ends the run at once", {"a", "b", "c"}, {{"a", declined}}, declined, 2, {}},
        {"no block translated: the first error",
         {"a", "b"},
         {{"a", serverError}, {"b", CloudEngineError::http(429)}},
         serverError,
         3,
         {}},
    };
    for (const Case& c : cases) {
        Harness run;
        run.recognizer.texts = c.blocks;
        // Looks up any numbered prompt under the key "batch" and a single block under its own
        // text. "unusable" has no numbered entries, so a batch that does not fail moves the run on
        // to the single calls.
        const auto reply = [&](const std::string& text) -> std::string {
            const bool batch = text.rfind("1. ", 0) == 0;
            if (auto it = c.failures.find(batch ? "batch" : text); it != c.failures.end())
                throw it->second;
            return batch ? "unusable" : "译" + text;
        };
        try {
            const auto result = run(reply);
            EXPECT_FALSE(c.thrown) << c.name;
            EXPECT_EQ(translations(result), c.translations) << c.name;
        } catch (const CloudEngineError& error) {
            // Stops here if no error was expected, before the empty optional is dereferenced.
            ASSERT_TRUE(c.thrown) << c.name;
            EXPECT_EQ(error, *c.thrown) << c.name;
        }
        EXPECT_EQ(run.calls.size(), c.callCount) << c.name;
    }
}

// This error is not handled like a server error on one block, after which b and c would still be
// tried, making 4 calls. It leaves the run from the first block with its type unchanged.
TEST(ImageTranslateUseCase, aKeyringThatCannotGiveTheKeyEndsTheRunAtOnce) {
    Harness run;
    run.recognizer.texts = {"a", "b", "c"};
    const SecretStoreError unread(SecretStoreError::Kind::unavailable, "未能读取凭据：没有响应。");
    const auto reply = [&](const std::string& text) -> std::string {
        if (text == "a") throw unread;
        return "unusable"; // the batch's answer, which sends the blocks one by one
    };
    EXPECT_THROW(run(reply), SecretStoreError);
    // The batch, then the first block: no further block waits for the same keyring.
    EXPECT_EQ(run.calls.size(), 2u);
}

// The stop is requested inside the batch's reply, so that call still returns normally. The run has
// to notice the stop before it asks for a; otherwise there would be 3 calls.
TEST(ImageTranslateUseCase, aStopEndsTheRunBeforeTheNextCall) {
    Harness run;
    run.recognizer.texts = {"a", "b"};
    std::stop_source stop;
    EXPECT_THROW(run(
                     [&](const std::string&) -> std::string {
                         stop.request_stop();
                         return "unusable";
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_EQ(run.calls.size(), 1u);
}
