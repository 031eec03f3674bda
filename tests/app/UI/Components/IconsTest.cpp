#include "app/UI/Components/Icons.hpp"

#include "app/UI/Components/SettingHelpButton.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QtMath>

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace quillora;
using app::icons::Symbol;

namespace {

class IconsTest : public test::DisplayTestSuite {
protected:
    void TearDown() override { QApplication::setPalette(original); }

    // Whether every opaque pixel of the icon at `size` is `colour` (overlapping shapes may
    // round a unit off), and there are such pixels.
    static bool drawnIn(const QIcon& icon, const QColor& colour, QIcon::Mode mode = QIcon::Normal,
                        QIcon::State state = QIcon::Off, int size = 32) {
        const QImage image = icon.pixmap(QSize(size, size), 1.0, mode, state)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) != 255) continue;
                ++opaque;
                if (std::abs(qRed(pixel) - colour.red()) > 2 ||
                    std::abs(qGreen(pixel) - colour.green()) > 2 ||
                    std::abs(qBlue(pixel) - colour.blue()) > 2)
                    return false;
            }
        }
        return opaque > 0;
    }

    QPalette original = QApplication::palette();
};

TEST_F(IconsTest, everySymbolHasABundledSvgDrawnInThePalettesColours) {
    QPalette palette = original;
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x30, 0x40));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Highlight, QColor(0x10, 0x80, 0xE0));
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xF0));
    QApplication::setPalette(palette);
    for (Symbol symbol : app::icons::allSymbols) {
        const std::string file(app::icons::bundledFile(symbol));
        SCOPED_TRACE(file);
        const QIcon icon = app::icons::bundled(symbol);
        ASSERT_FALSE(icon.isNull()) << "the SVG image plugin loads the file";
        EXPECT_TRUE(app::icons::isBundled(icon));
        EXPECT_EQ(test::iconProblems(icon, file), std::vector<std::string>{});
        // Crisp at every size asked: the pixmap is drawn at that size, not scaled from another.
        for (int size : {12, 16, 22, 48})
            EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size));
        EXPECT_TRUE(drawnIn(icon, QColor(0x20, 0x30, 0x40)));
        EXPECT_TRUE(drawnIn(icon, QColor(0xA0, 0xA0, 0xA0), QIcon::Disabled));
        EXPECT_TRUE(drawnIn(icon, QColor(0xFF, 0xFF, 0xF0), QIcon::Selected));
        EXPECT_TRUE(drawnIn(icon, QColor(0x10, 0x80, 0xE0), QIcon::Normal, QIcon::On));
        // A fixed colour wins over the palette, except for a disabled control.
        const QIcon orange = app::icons::tinted(symbol, QColor(0xB0, 0x50, 0x00));
        EXPECT_TRUE(drawnIn(orange, QColor(0xB0, 0x50, 0x00)));
        EXPECT_TRUE(drawnIn(orange, QColor(0xA0, 0xA0, 0xA0), QIcon::Disabled));
    }
}

TEST_F(IconsTest, anIconAlreadyShownTakesTheNewPaletteOnItsNextPaint) {
    const QIcon icon = app::icons::icon(Symbol::copy);
    QPalette dark = original;
    dark.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    QApplication::setPalette(dark);
    EXPECT_TRUE(drawnIn(icon, QColor(0xE6, 0xE6, 0xE6)));
    QApplication::setPalette(original);
    EXPECT_TRUE(drawnIn(icon, original.color(QPalette::WindowText)));
}

TEST_F(IconsTest, theDesktopThemeWinsForTheSymbolsItHas) {
    // A small theme of our own with one icon, the way a desktop theme lays its files out.
    test::TempDir themes{"icon-theme"};
    const auto folder = themes.path() / "quillora-test" / "16x16" / "actions";
    std::filesystem::create_directories(folder);
    std::ofstream(themes.path() / "quillora-test" / "index.theme")
        << "[Icon Theme]\nName=quillora-test\nDirectories=16x16/actions\n\n"
           "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n";
    QImage square(16, 16, QImage::Format_ARGB32);
    square.fill(QColor(0, 160, 0));
    ASSERT_TRUE(square.save(QString::fromStdString((folder / "edit-copy.png").string())));

    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.path().string())});
    QIcon::setThemeName(QStringLiteral("quillora-test"));
    // Theme icons are looked up when drawn: checked while the theme is in force.
    const QIcon themed = app::icons::icon(Symbol::copy);
    const QIcon missing = app::icons::icon(Symbol::modelMarket);
    EXPECT_FALSE(app::icons::isBundled(themed));
    EXPECT_EQ(themed.name(), QStringLiteral("edit-copy"));
    EXPECT_TRUE(drawnIn(themed, QColor(0, 160, 0), QIcon::Normal, QIcon::Off, 16));
    EXPECT_TRUE(app::icons::isBundled(missing)) << "the bundle fills what the theme lacks";
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
}

TEST_F(IconsTest, theHelpBesideASettingIsAQuestionMarkInARingNotAFilledDiamond) {
    // A filled diamond with a "?" reads as the replacement character, the sign of a broken
    // glyph; the help button shows a ring around the mark instead.
    test::BundledIconsOnly bundled;
    app::SettingHelpButton button(QStringLiteral("说明"), {QStringLiteral("一行")});
    EXPECT_EQ(test::iconImage(button.icon(), 48),
              test::iconImage(app::icons::bundled(Symbol::explain), 48));
    const QImage image = test::iconImage(button.icon(), 48);
    const QPointF centre(23.5, 23.5);
    const auto inked = [&](qreal radius, qreal degrees) {
        const qreal angle = qDegreesToRadians(degrees);
        const QPoint at((centre + radius * QPointF(std::cos(angle), std::sin(angle))).toPoint());
        return qAlpha(image.pixel(at)) > 128;
    };
    // The ring: inked all round, on the diagonals too, where a diamond's edge runs well inside.
    for (qreal degrees = 0; degrees < 360; degrees += 15)
        EXPECT_TRUE(inked(20.5, degrees)) << degrees << "°";
    // Inside the ring mostly empty: a mark, not a filled shape with a hole in it.
    int inside = 0, filled = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            if (std::hypot(x - centre.x(), y - centre.y()) > 16) continue;
            ++inside;
            if (qAlpha(image.pixel(x, y)) > 128) ++filled;
        }
    EXPECT_LT(double(filled) / inside, 0.35) << filled << " of " << inside;
    EXPECT_GT(filled, 40) << "the question mark itself";
    const QString file = test::screenshotFile(QStringLiteral("help-icon.png"));
    EXPECT_TRUE(button.icon().pixmap(48).save(file));
}

TEST(IconFiles, everyBundledFileIsRecordedWithItsSourceAndLicence) {
    QFile notice(QStringLiteral(QUILLORA_SOURCE_DIR "/resources/icons/LICENSE.txt"));
    ASSERT_TRUE(notice.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(notice.readAll());
    for (Symbol symbol : app::icons::allSymbols) {
        const QString file = QString::fromLatin1(app::icons::bundledFile(symbol).data(),
                                                 app::icons::bundledFile(symbol).size());
        EXPECT_TRUE(text.contains(file)) << file.toStdString();
        EXPECT_FALSE(app::icons::themeNames(symbol).empty()) << file.toStdString();
    }
}

} // namespace
