#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::regularfile {

// Files the program opens on its own, found by name (the settings file, a dictionary): the name
// may be a link to a device (endless bytes, or an open with side effects), to a named pipe (a
// read that waits for a writer for ever) or to something far larger than such a file can be.
// Only a regular file is opened, without blocking, and checked again on the open descriptor.
enum class Outcome { ok, missing, cannotOpen, notRegular, tooLarge, readFailed };

// Whether `path` (links followed) names a regular file that can be opened.
Outcome check(const std::filesystem::path& path);

// The whole file into `out`, refused when it holds more than `limit` bytes (also when it grows
// while being read).
Outcome read(const std::filesystem::path& path, std::uint64_t limit, std::string& out);

} // namespace quillora::regularfile
