#include "platform/llm/tokenizer/StreamingDetokenizer.hpp"

#include "core/Base/UnicodeText.hpp"

namespace quillora::platform::llm {
namespace {

// Length of the trailing bytes of `s` that form the unfinished start of a valid UTF-8
// character (0 when the text ends on a character boundary or on bytes that are already invalid).
std::size_t unfinishedTail(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char lead = p[n - back];
        if ((lead & 0xC0) == 0x80) continue; // a continuation byte: look further back
        std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        if (need <= back) return 0; // complete, or not a lead byte at all
        if (back >= 2) {
            // The second byte has a narrower range after some leads (no overlongs, surrogates
            // or values past U+10FFFF).
            unsigned char second = p[n - back + 1];
            unsigned char lo = 0x80, hi = 0xBF;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
            else if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
            if (second < lo || second > hi) return 0;
        }
        return back;
    }
    return 0;
}

} // namespace

StreamingDetokenizer::StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer)
    : tokenizer_(std::move(tokenizer)) {}

void StreamingDetokenizer::append(std::int32_t token) {
    pending_ += tokenizer_->tokenBytes(token);
    release();
}

void StreamingDetokenizer::release() {
    const std::size_t tail = unfinishedTail(pending_);
    if (tail == pending_.size()) return;
    // The bytes before an unfinished lead byte decode the same whatever follows it, so
    // decoding them now gives exactly what the full decode gives.
    ready_ += unicode::lossyUTF8(std::string_view(pending_).substr(0, pending_.size() - tail));
    pending_.erase(0, pending_.size() - tail);
}

std::optional<std::string> StreamingDetokenizer::next() {
    if (ready_.empty()) return std::nullopt;
    std::string out;
    out.swap(ready_);
    return out;
}

std::optional<std::string> StreamingDetokenizer::flush() {
    if (!pending_.empty()) {
        ready_ += unicode::lossyUTF8(pending_);
        pending_.clear();
    }
    return next();
}

} // namespace quillora::platform::llm
