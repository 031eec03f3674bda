#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"

#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

class InpaintProvider;
class OverlayRenderer;
class TextRecognizer;
class WorkerPool;

// The whole road of translating a captured screen image: recognise its text with a layout,
// cut it into blocks, translate them in one numbered batch (block by block when the reply
// cannot be mapped back), and compose the translated image.
//
// A translation that fails is never drawn as if it had succeeded: a failed batch (or the only
// call, for one block) ends the run with that error; when the blocks go one by one, a failed
// block is left as it was on the image (an empty translation), a failure that would fail every
// further call as well (the user declined, privacy mode, no credential, a stop) ends the run,
// and a run in which no block was translated ends with the first block's error.
namespace ImageTranslateUseCase {

// Translates one text (the numbered batch or one block's text); throws the engine's error.
// Called on the run's thread, one call at a time.
using Translate = std::function<std::string(const std::string& text, std::stop_token stop)>;

// Borrowed for the call.
struct Services {
    const TextRecognizer* recognizer = nullptr;
    const InpaintProvider* inpainter = nullptr;
    const OverlayRenderer* renderer = nullptr;
    std::string fontName;
    // Runs the inpainting in parallel; null paints on the run's thread.
    WorkerPool* pool = nullptr;
};

struct Result {
    // The captured image itself when no text was found.
    RenderArtifact artifact;
    // One per block, in block order; empty when no text was found.
    std::vector<ImageTranslateRegion> regions;
};

// Blocking (recognition and the engine calls take seconds): run it off the interface thread
// and never on a pool thread, since an engine call may wait for the user's consent. Throws the
// translation's error as described above, and CancellationError once `stop` is requested.
Result run(const Bitmap& image, const Services& services, const Translate& translate,
           std::stop_token stop = {});

// True for the failures after which translating another block is pointless.
bool endsRun(const std::exception_ptr& error);

} // namespace ImageTranslateUseCase
} // namespace quillora
