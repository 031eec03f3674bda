/*
 * Cuts incoming chunks into lines, carrying two things from one feed() to the next: the unfinished
 * line and whether the last chunk ended in a carriage return. Line bytes pass through append(),
 * which enforces the limit; finish() hands out what is left.
 */
#include "core/Base/LineSplitter.hpp"

namespace quillora {

namespace {

// "1 MB " or "8 字节": a Latin unit keeps a space before the Chinese that follows.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    // Only exact multiples get a larger unit: 2048 reads as 2 KB, 1536 stays in bytes.
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MB ";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB ";
    return std::to_string(bytes) + " 字节";
}

} // namespace

LineTooLongError::LineTooLongError(std::size_t limitBytes)
    : DomainError(errorDomain, 1,
                  "服务器发来的一行数据超过 " + sizeText(limitBytes) + "上限，已停止接收") {}

void LineSplitter::append(std::string_view bytes) {
    // The subtraction cannot wrap, because partial_ never grows past the limit; adding the two
    // sizes could overflow.
    if (bytes.size() > maxLineBytes_ - partial_.size()) {
        partial_.clear();
        partial_.shrink_to_fit();
        afterCarriageReturn_ = false;
        throw LineTooLongError(maxLineBytes_);
    }
    partial_.append(bytes);
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // "a\r" followed by "\nb" yields "a" once and keeps "b"; without the flag the newline would
    // add an empty line. An empty chunk leaves the flag set.
    if (afterCarriageReturn_ && !bytes.empty()) {
        if (bytes.front() == '\n') pos = 1;
        afterCarriageReturn_ = false;
    }
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            append(bytes.substr(pos));
            break;
        }
        append(bytes.substr(pos, end - pos));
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
