/*
 * Looks a capture method up in one constant table to give its raw name or label, and searches the
 * same table to turn a raw name back.
 */
#include "core/Capture/CaptureMethod.hpp"

namespace quillora {
namespace {
struct Row {
    CaptureMethod method;
    std::string_view raw, label;
};
// Rows must keep enum order, because row() indexes by enum value.
constexpr Row rows[] = {
    {CaptureMethod::accessibility, "accessibility", "主选区"},
    {CaptureMethod::appleScript, "appleScript", "浏览器选区"},
    {CaptureMethod::clipboardSimulated, "clipboardSimulated", "模拟复制"},
};
const Row& row(CaptureMethod m) {
    return rows[static_cast<int>(m)];
}
} // namespace

std::string_view toRaw(CaptureMethod m) {
    return row(m).raw;
}

std::optional<CaptureMethod> captureMethodFromRaw(std::string_view raw) {
    for (const Row& r : rows)
        if (r.raw == raw) return r.method;
    return std::nullopt;
}

std::string_view label(CaptureMethod m) {
    return row(m).label;
}

} // namespace quillora
