#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>

namespace quillora::app {

// Where screenshots go when one has to be written to disk (to hand it to another program, or
// for a save in progress): one folder only this user may enter (0700) under the program's
// private temporary folder, files only this user may read (0600), written under a temporary
// name and renamed when complete. Screenshots can hold anything that was on the screen, so
// none outlives the program: the folder is emptied at exit and again at the next start, for
// the case the program did not end cleanly.
struct ScreenshotFiles {
    // <private temporary folder>/Screenshots, created (0700) when missing.
    static std::filesystem::path folder();
    // Writes the image as PNG to `prefix` + a random UUID + ".png" in the folder; absent when
    // it cannot be written (nothing is left behind then).
    static std::optional<std::filesystem::path> save(const QImage& image,
                                                     const std::string& prefix);
    // Removes every file in the folder.
    static void removeAll();
};

} // namespace quillora::app
