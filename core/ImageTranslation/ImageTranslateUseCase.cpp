/*
 * Runs a screenshot through recognition, translation and composition on the calling thread.
 * Several blocks are first tried as one numbered batch; if the reply cannot be split back, or
 * there is just one block, they are translated singly. Throughout, translations[i] must belong to
 * blocks[i], because the regions are put together by index. The stop token is checked between the
 * long steps.
 */
#include "core/ImageTranslation/ImageTranslateUseCase.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/ImageTranslation/BatchTranslationCodec.hpp"
#include "core/ImageTranslation/ImageTranslateRegionBuilder.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Providers/TextRecognizer.hpp"

#include <optional>

namespace quillora::ImageTranslateUseCase {

// Rethrows the stored error to sort it by type, so the pointer must not be null.
bool endsRun(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const CloudEngineError& e) {
        using K = CloudEngineError::Kind;
        return e.kind() == K::consentDenied || e.kind() == K::privacyBlocked ||
               e.kind() == K::missingKey || e.kind() == K::badURL;
    } catch (const SecretStoreError&) {
        return true; // every further block would wait for the same keyring
    } catch (...) {
        return false;
    }
}

Result run(const Bitmap& image, const Services& services, const Translate& translate,
           std::stop_token stop) {
    OCRResult ocr;
    // Without a recognizer the result stays empty, which leads to no blocks and the captured image
    // as the answer.
    if (services.recognizer) ocr = services.recognizer->recognize(image, std::nullopt, true, stop);
    throwIfCancelled(stop);
    const std::vector<ImageTranslateRegionBuilder::Segment> blocks =
        ImageTranslateRegionBuilder::segments(ocr);
    const std::size_t n = blocks.size();

    std::vector<std::string> translations;
    if (n > 1) {
        std::vector<std::string> texts;
        for (const auto& block : blocks)
            texts.push_back(block.text);
        const std::string reply = translate(BatchTranslationCodec::encode(texts), stop);
        // An unreadable reply becomes an empty list, whose size differs from n and so starts the
        // single translations below. An error thrown by translate is not caught here and ends the
        // run.
        translations = BatchTranslationCodec::decode(reply, static_cast<int>(n))
                           .value_or(std::vector<std::string>{});
    }
    if (translations.size() != n) {
        translations.clear();
        std::exception_ptr firstError;
        bool anyTranslated = false;
        for (const auto& block : blocks) {
            throwIfCancelled(stop);
            try {
                translations.push_back(translate(block.text, stop));
                anyTranslated = true;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                // Rethrows the original error from inside the handler. With one block there is
                // nothing else left to show.
                if (n == 1 || endsRun(error)) throw;
                if (!firstError) firstError = error;
                // The empty entry keeps the indices in step with the blocks, and the pipeline
                // skips blocks without a translation.
                translations.emplace_back(); // left as it was on the image
            }
        }
        // Empty replies that came without an error count as translated, so this needs every call
        // to have thrown.
        if (!anyTranslated && firstError) std::rethrow_exception(firstError);
    }

    std::vector<ImageTranslateRegion> regions;
    regions.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        regions.push_back({blocks[i].box, blocks[i].text, translations[i], blocks[i].confidence,
                           blocks[i].lineHeight});
    Result result;
    result.regions = regions;
    // The regions are already in the result, so the caller gets the translations even when no
    // image can be composed.
    if (regions.empty() || !services.inpainter || !services.renderer) {
        result.artifact.image = image;
        return result;
    }
    throwIfCancelled(stop);
    result.artifact = ImageTranslatePipeline::compose(
        image, regions, *services.inpainter, *services.renderer, services.fontName, services.pool);
    return result;
}

} // namespace quillora::ImageTranslateUseCase
