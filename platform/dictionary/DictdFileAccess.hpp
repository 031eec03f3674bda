#pragma once

#include "core/Base/RegularFile.hpp"
#include "platform/dictionary/DictdError.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::platform::dictd {

// The dictionaries are files the program opens on its own, found by name in a folder: only a
// regular file is read (core/Base/RegularFile), and an index only up to maxIndexBytes (the
// largest Debian ships is a few MB).
inline constexpr std::uint64_t maxIndexBytes = 64ull * 1024 * 1024;

// The reason a dictionary file was refused, for the user.
inline void throwIfRefused(regularfile::Outcome outcome, const char* tooLargeMessage) {
    using regularfile::Outcome;
    switch (outcome) {
    case Outcome::ok:
        return;
    case Outcome::missing:
    case Outcome::cannotOpen:
        throw DictdError("无法打开系统词典文件");
    case Outcome::notRegular:
        throw DictdError("系统词典文件不是普通文件，已拒绝读取");
    case Outcome::tooLarge:
        throw DictdError(tooLargeMessage);
    case Outcome::readFailed:
        throw DictdError("无法读取系统词典文件");
    }
}

// The whole file, refused when it is larger than `maxBytes`.
inline std::string readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                   const char* tooLargeMessage) {
    std::string bytes;
    throwIfRefused(regularfile::read(path, maxBytes, bytes), tooLargeMessage);
    return bytes;
}

} // namespace quillora::platform::dictd
