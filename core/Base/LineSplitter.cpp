#include "core/Base/LineSplitter.hpp"

namespace quillora {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    if (afterCarriageReturn_ && !bytes.empty()) {
        if (bytes.front() == '\n') pos = 1;
        afterCarriageReturn_ = false;
    }
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            partial_.append(bytes.substr(pos));
            break;
        }
        partial_.append(bytes.substr(pos, end - pos));
        lines.push_back(std::move(partial_));
        partial_.clear();
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos < bytes.size()) {
                if (bytes[pos] == '\n') ++pos;
            } else {
                afterCarriageReturn_ = true;
            }
        }
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    afterCarriageReturn_ = false;
    if (partial_.empty()) return std::nullopt;
    std::string rest = std::move(partial_);
    partial_.clear();
    return rest;
}

} // namespace quillora
