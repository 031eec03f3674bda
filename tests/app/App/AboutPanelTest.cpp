// The about box as a new user opens it from the tray menu, on a bare X server (no icon theme,
// bundled icons only): it shows the program's icon beside its name, in both themes.
#include "app/App/AboutPanel.hpp"
#include "app/App/Appearance.hpp"
#include "app/App/ToolkitTranslations.hpp"
#include "app/UI/Components/Icons.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Support/ProgramIconFile.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

using namespace quillora;
using test::pumpUntil;

namespace {

class AboutPanelTest : public test::DisplayTestSuite {
protected:
    void TearDown() override {
        if (panel.box()) panel.box()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::Appearance::apply(AppSettings::Appearance::light);
    }

    app::AboutPanel panel;
};

// How many pixels of `image` are not transparent.
int inkedPixels(const QImage& image) {
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0;
    return inked;
}

} // namespace

TEST_F(AboutPanelTest, showsTheProgramsIconInBothThemes) {
    test::BundledIconsOnly bundled;
    // As the program starts: the toolkit's own buttons (the licences' details) in Chinese.
    ASSERT_TRUE(app::installToolkitTranslations(*app_));
    for (auto appearance : {AppSettings::Appearance::light, AppSettings::Appearance::dark}) {
        const bool dark = appearance == AppSettings::Appearance::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        app::Appearance::apply(appearance);
        panel.show();
        QMessageBox* box = panel.box();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return box->isVisible(); }));
        test::saveCapture(box,
                          dark ? QStringLiteral("about-box-dark") : QStringLiteral("about-box"));
        const auto buttons = box->findChildren<QPushButton*>();
        const bool detailsInEnglish =
            std::any_of(buttons.begin(), buttons.end(), [](const QPushButton* button) {
                return button->text().contains(QStringLiteral("Details"));
            });
        EXPECT_FALSE(detailsInEnglish) << "the licences' button is not in Chinese";

        // The icon is drawn even where no icon theme has it.
        const QPixmap shown = box->iconPixmap();
        ASSERT_FALSE(shown.isNull()) << "no icon";
        const QImage drawn = shown.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_GE(drawn.width(), 48 * shown.devicePixelRatio());
        EXPECT_GT(inkedPixels(drawn), drawn.width() * drawn.height() / 20) << "the icon is empty";
        // The program's own icon, the file its desktop entry names.
        ASSERT_EQ(drawn.width(), drawn.height());
        EXPECT_EQ(drawn, test::programIconFile(drawn.width())) << "another icon";
        // And it is on screen, beside the name.
        const auto labels = box->findChildren<QLabel*>();
        const bool iconShown = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->isVisible() && !label->pixmap().isNull();
        });
        EXPECT_TRUE(iconShown) << "the icon's place is empty";

        box->close();
        ASSERT_TRUE(pumpUntil([&] { return !panel.box(); }));
    }
}
