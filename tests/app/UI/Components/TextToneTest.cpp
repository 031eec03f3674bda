/*
 * Checks colour contrast from the arithmetic up to painted labels. Plain tests cover the contrast
 * ratio and the function that shifts a colour until it reads on given backgrounds. The fixture
 * tests then switch the appearance of the whole application and measure each tone, and the border
 * colour, on the palette that results. The last test gives labels a tone once and follows them
 * through several switches. The appearance is shared by the whole process, so the fixture puts it
 * back after each test.
 */
#include "app/UI/Components/TextTone.hpp"

#include "app/App/Appearance.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <memory>

using namespace quillora;
using app::tone::contrastRatio;
using app::tone::minimumContrast;
using app::tone::Tone;

namespace {

class TextToneTest : public test::DisplayTestSuite {
protected:
    // Without this a test that ends in the dark theme would hand its palette to the next one.
    void TearDown() override { app::Appearance::apply(AppSettings::Appearance::system); }

    // Returns a copy of the palette, but the switch itself stays in force until the next apply().
    static QPalette paletteOf(AppSettings::Appearance appearance) {
        app::Appearance::apply(appearance);
        return QApplication::palette();
    }
};

TEST(ContrastRatio, followsTheWcagFormula) {
    struct Case {
        QColor foreground, background;
        double expected;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black and white
    // give 1.05 / 0.05 = 21 in either order. Black at alpha 128 over white mixes to grey 127 with
    // luminance of about 0.212, hence 1.05 / 0.262 = 4.00.
    const std::vector<Case> cases = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0xB8, 0xB8, 0xB8), Qt::white, 1.98}, // Fusion's "mid", the old secondary text
        {QColor(0xE6, 0x7E, 0x00), Qt::white, 2.86}, // the old error orange
        {QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80), 1.0},
        // Translucent text is laid over its background first.
        {QColor(0, 0, 0, 0), Qt::white, 1.0},
        {QColor(0, 0, 0, 128), Qt::white, 4.00},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(contrastRatio(c.foreground, c.background), c.expected, 0.01)
            << c.foreground.name(QColor::HexArgb).toStdString() << " on "
            << c.background.name().toStdString();
}

TEST(ReadableColour, keepsAColourThatReadsAndMovesOneThatDoesNotJustFarEnough) {
    // Already readable: unchanged.
    EXPECT_EQ(app::tone::readable(QColor(0x33, 0x33, 0x33), {Qt::white}), QColor(0x33, 0x33, 0x33));
    struct Case {
        const char* what;
        QColor wanted;
        std::vector<QColor> backgrounds;
        bool darker;
    };
    // The last case has room in one direction mainly: on grey 0x80 black reaches about 5.3 and
    // white only about 3.95, so the text has to get darker although it is darker than its
    // background already.
    const std::vector<Case> cases = {
        {"grey on white", QColor(0xB8, 0xB8, 0xB8), {Qt::white}, true},
        {"orange on white and a tinted card",
         QColor(0xE0, 0x7A, 0x10),
         {Qt::white, QColor(0xF8, 0xF8, 0xF8)},
         true},
        {"blue on near-black", QColor(0x1F, 0x6F, 0xD1), {QColor(30, 30, 32)}, false},
        {"dim text on mid grey", QColor(0x70, 0x70, 0x70), {QColor(0x80, 0x80, 0x80)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor shown = app::tone::readable(c.wanted, c.backgrounds);
        for (const QColor& background : c.backgrounds)
            EXPECT_GE(contrastRatio(shown, background), minimumContrast);
        // Compares two booleans, so a colour moved the wrong way fails even if it reads well.
        EXPECT_EQ(shown.lightnessF() < c.wanted.lightnessF(), c.darker);
        // Just far enough: one step back towards the wanted colour would not read.
        const QColor back =
            QColor::fromRgbF(float(shown.redF() + (c.wanted.redF() - shown.redF()) * 0.05),
                             float(shown.greenF() + (c.wanted.greenF() - shown.greenF()) * 0.05),
                             float(shown.blueF() + (c.wanted.blueF() - shown.blueF()) * 0.05));
        // Here back lies 5 % of the way from the shown colour to the wanted one: a channel shown
        // at 118 and wanted at 184 gives 118 + 66 * 0.05, about 121. The search for the lowest
        // contrast starts at 21, the highest there is.
        double worst = 21;
        for (const QColor& background : c.backgrounds)
            worst = std::min(worst, contrastRatio(back, background));
        // The half point is tolerance: the step back may still read, but only barely, so a colour
        // pushed much too far fails.
        EXPECT_LT(worst, minimumContrast + 0.5);
        // The hue of a colour that has one survives: an error stays orange, a hint blue.
        if (c.wanted.saturation() > 100) {
            // Greys are left out because they have no hue and hsvHue() gives -1 for them. The
            // orange and the blue have saturations of about 237 and 217, so they are compared.
            EXPECT_NEAR(shown.hsvHue(), c.wanted.hsvHue(), 12);
        }
    }
}

TEST_F(TextToneTest, everyToneReadsAndBordersStandOutOnTheLightDarkAndSystemPalettes) {
    struct Case {
        const char* name;
        AppSettings::Appearance appearance;
    };
    const std::vector<Case> palettes = {{"light (Fusion)", AppSettings::Appearance::light},
                                        {"dark", AppSettings::Appearance::dark},
                                        {"system", AppSettings::Appearance::system}};
    const std::vector<std::pair<const char*, Tone>> tones = {{"secondary", Tone::secondary},
                                                             {"tertiary", Tone::tertiary},
                                                             {"error", Tone::error},
                                                             {"accent", Tone::accent},
                                                             {"success", Tone::success}};
    for (const Case& p : palettes) {
        const QPalette palette = paletteOf(p.appearance);
        for (const auto& [name, tone] : tones) {
            SCOPED_TRACE(std::string(p.name) + " / " + name);
            const QColor colour = app::tone::colour(tone, palette);
            // A translucent colour would look different on each surface.
            EXPECT_EQ(colour.alpha(), 255);
            for (const QColor& surface : app::tone::textSurfaces(palette))
                EXPECT_GE(contrastRatio(colour, surface), minimumContrast);
            // Still set apart from the body text.
            EXPECT_NE(colour, palette.color(QPalette::WindowText));
        }
        // Borders drawn in the mid colour (field edges, segmented controls, floating cards)
        // stand out from every surface they sit on.
        for (const QColor& surface : app::tone::textSurfaces(palette))
            EXPECT_GE(contrastRatio(palette.color(QPalette::Mid), surface),
                      app::tone::minimumEdgeContrast)
                << p.name << " " << surface.name().toStdString();
        // Secondary text stays stronger than tertiary.
        EXPECT_GE(contrastRatio(app::tone::colour(Tone::secondary, palette),
                                palette.color(QPalette::Base)),
                  contrastRatio(app::tone::colour(Tone::tertiary, palette),
                                palette.color(QPalette::Base)));
    }
}

// Each tone is applied once, before the switches, so a label that did not follow by itself would
// keep the light colours.
TEST_F(TextToneTest, aTonedLabelFollowsEveryPaletteSwitchAndKeepsItsOtherRolesInherited) {
    app::Appearance::apply(AppSettings::Appearance::light);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("原文 · 英语"), &window);
    layout->addWidget(label);
    app::tone::apply(label, Tone::secondary);
    // Under a style sheet Qt keeps the palette a widget was polished with (its background
    // included): the tone is measured on that same palette, so it stays readable on what
    // is painted.
    QFrame styled;
    styled.setObjectName(QStringLiteral("card"));
    styled.setStyleSheet(QStringLiteral("#card { background: palette(base); }"));
    auto* styledLayout = new QVBoxLayout(&styled);
    auto* styledLabel = new QLabel(QStringLiteral("译文 · 中文"), &styled);
    styledLayout->addWidget(styledLabel);
    app::tone::apply(styledLabel, Tone::error);
    window.show();
    styled.show();
    // Dark comes again after light, so a tone that follows only the first change fails.
    for (auto appearance : {AppSettings::Appearance::dark, AppSettings::Appearance::light,
                            AppSettings::Appearance::dark}) {
        app::Appearance::apply(appearance);
        // Lets pending palette and style events reach the labels before they are read.
        QCoreApplication::processEvents();
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  app::tone::colour(Tone::secondary, palette));
        // The tone may replace the text role only; a copied palette would keep the Base of the
        // theme before.
        EXPECT_EQ(label->palette().color(QPalette::Base), palette.color(QPalette::Base));
        const QPalette painted = styledLabel->palette();
        // The palette read here already holds the tone as its text colour, so computing the tone
        // from it has to give the same colour again.
        EXPECT_EQ(painted.color(QPalette::WindowText), app::tone::colour(Tone::error, painted));
    }
    // A label without a tone is left alone.
    auto* plain = new QLabel(QStringLiteral("正文"), &window);
    // Created beside a toned label in the same window, which shows that the tone does not spread
    // to siblings.
    EXPECT_EQ(plain->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
}

} // namespace
