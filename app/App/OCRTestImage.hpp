#pragma once

#include <optional>
#include <string>

namespace quillora::app {

// The picture a recognition service must read to pass its verification: "TEST 123 你好" in
// black on white, 30-point semibold text at (16, 22) from the bottom-left of a 260 × 80
// point image at one pixel per point.
struct OCRTestImage {
    static constexpr const char* text = "TEST 123 你好";
    // The PNG bytes; absent when the image could not be drawn or encoded. Interface thread.
    static std::optional<std::string> png();
};

} // namespace quillora::app
