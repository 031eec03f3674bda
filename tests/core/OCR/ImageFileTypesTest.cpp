/*
 * Checks how image files are recognised by the extension of their path, and how image paths are
 * picked out of pasted text one line at a time.
 */
#include "core/OCR/ImageFileTypes.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(ImageFileTypes, judgesAPathByItsLastExtensionInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/u/Pictures/shot.png", true},
        {"/home/u/scan.PNG", true},
        {"photo.JPeG", true},
        {"/tmp/a.webp", true},
        {"/tmp/图片/截图 1.tif", true},
        {"/tmp/doc.pdf", false},
        {"/tmp/no-extension", false},
        {"/tmp/archive.png.zip", false},
        {"/tmp/.png", false},         // a hidden file named ".png" has no extension
        {"/tmp/dir.png/file", false}, // the folder's name does not count
        {"", false},
    };
    // The path is added to the failure message, since the loop would not otherwise show which case
    // broke.
    for (const auto& [path, image] : cases)
        EXPECT_EQ(ImageFileTypes::isImagePath(path), image) << path;
    // Pins the size of the list, so adding or dropping an extension means changing this number
    // too.
    EXPECT_EQ(ImageFileTypes::supportedExtensions().size(), 10u);
}

TEST(ImageFileTypes, picksTheTrimmedImagePathsOutOfLinesInOrder) {
    // The blank line and notes.txt drop out, and the spaces and tab around the other two paths are
    // trimmed.
    EXPECT_EQ(ImageFileTypes::imagePaths("  /a/one.png\r\n\n/a/notes.txt\n/b/two.webp \t"),
              (std::vector<std::string>{"/a/one.png", "/b/two.webp"}));
    // Every kind of line break, duplicates kept, Unicode spaces trimmed.
    EXPECT_EQ(ImageFileTypes::imagePaths("x.gif\ry.bmp\u2028x.gif\u0085\u3000z.jpg\u00a0\vq.txt"),
              (std::vector<std::string>{"x.gif", "y.bmp", "x.gif", "z.jpg"}));
    EXPECT_TRUE(ImageFileTypes::imagePaths("").empty());
    EXPECT_TRUE(ImageFileTypes::imagePaths("\n\n \t\n").empty());
}
