// The program installed with cmake --install into a fresh prefix: its launcher entry and its
// icon land where desktops look for them, and the entry names the icon that was installed.
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/support/TempDir.hpp"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The value of `key` in the [Desktop Entry] group of a launcher entry.
std::string desktopEntryValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') inEntry = line == "[Desktop Entry]";
        if (inEntry && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

QByteArray contents(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Install, theLauncherEntryNamesTheProgramsIconInstalledIntoTheIconTheme) {
    quillora::test::TempDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QStringLiteral(QUILLORA_BUILD_DIR),
                   QStringLiteral("--prefix"), QString::fromStdString(prefix.path().string())});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const fs::path root = prefix.path();
    EXPECT_TRUE(fs::exists(root / "bin/quillora"));
    const fs::path entry = root / "share/applications/quillora.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string iconName = desktopEntryValue(entry, "Icon");
    EXPECT_EQ(iconName, "quillora") << "the entry names the program's own icon";

    // The named icon is in the theme every desktop falls back to, the very file shipped.
    const fs::path icon = root / "share/icons/hicolor/scalable/apps" / (iconName + ".svg");
    ASSERT_TRUE(fs::exists(icon)) << icon;
    const fs::path shipped = fs::path(QUILLORA_SOURCE_DIR) / "resources/icons/quillora.svg";
    EXPECT_EQ(contents(icon), contents(shipped));
    QImageReader reader(QString::fromStdString(icon.string()));
    reader.setScaledSize(QSize(48, 48));
    const QImage drawn = reader.read();
    ASSERT_FALSE(drawn.isNull()) << reader.errorString().toStdString();
    // Opaque in its middle: a tile, not an outline.
    EXPECT_EQ(qAlpha(drawn.pixel(24, 40)), 255);

    // The sizes a desktop draws it at, on a light and a dark background, to judge the look.
    const std::vector<int> sides = {16, 24, 32, 48, 128};
    QImage sheet(8 + 5 * 8 + 16 + 24 + 32 + 48 + 128, 2 * (128 + 16), QImage::Format_RGB32);
    QPainter painter(&sheet);
    for (int band = 0; band < 2; ++band) {
        painter.fillRect(0, band * (128 + 16), sheet.width(), 128 + 16,
                         band ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xF5, 0xF5, 0xF5));
        int x = 8;
        for (int side : sides) {
            QImageReader sized(QString::fromStdString(icon.string()));
            sized.setScaledSize(QSize(side, side));
            painter.drawImage(x, band * (128 + 16) + 8, sized.read());
            x += side + 8;
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(quillora::test::screenshotFile(QStringLiteral("program-icon.png"))));
}

} // namespace
