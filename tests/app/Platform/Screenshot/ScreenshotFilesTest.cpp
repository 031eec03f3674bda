/*
 * Tests saving screenshots as private PNG files and deleting them all at once. It saves the same
 * image twice, inspects names, permissions and content, then clears the folder. The count of two
 * relies on the folder being empty when the test starts.
 */
#include "app/Platform/Screenshot/ScreenshotFiles.hpp"

#include "core/Base/Paths.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quillora::test {
namespace {

using app::ScreenshotFiles;
namespace fs = std::filesystem;

// Keeps only the permission bits and drops the file type. The struct starts zeroed, so a failed
// stat gives 0, which matches neither expected mode.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(ScreenshotFiles, areWrittenPrivatelyAndRemovedTogether) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const auto first = ScreenshotFiles::save(image, "Quillora-ImageOCR-");
    const auto second = ScreenshotFiles::save(image, "Quillora-ImageOCR-");
    ASSERT_TRUE(first && second);
    // The same image and prefix must still give two separate files.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), ScreenshotFiles::folder());
    EXPECT_EQ(first->parent_path(), Paths::privateTempDir() / "Screenshots");
    EXPECT_TRUE(first->filename().string().starts_with("Quillora-ImageOCR-"));
    EXPECT_EQ(first->extension(), ".png");
    EXPECT_EQ(modeOf(ScreenshotFiles::folder()), 0700u);
    EXPECT_EQ(modeOf(*first), 0600u);
    const QImage back(QString::fromStdString(first->string()));
    EXPECT_EQ(back.size(), image.size());
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 200, 30));
    // No partial file stays behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(ScreenshotFiles::folder())) {
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2);

    ScreenshotFiles::removeAll();
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_FALSE(fs::exists(*second));
    // A null image has nothing to encode and yields no path.
    EXPECT_FALSE(ScreenshotFiles::save(QImage(), "x-").has_value());
}

} // namespace
} // namespace quillora::test
