// Every pane of the settings window as a new user sees it, light and dark, on a bare X server
// (bundled icons only): each icon button has a proper icon and a tooltip, every toned text is
// readable, every scroll area floats its scroll bars over its content, and a capture of each
// pane is saved.
#include "app/App/Appearance.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/Settings/SettingsPage.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"

#include <QAbstractScrollArea>

using namespace quillora;
using app::SettingsPage;

namespace {
class SettingsLookTest : public test::ContainerTest {};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

TEST_F(SettingsLookTest, everyPaneHasProperIconsAndReadableTextsInBothThemes) {
    test::BundledIconsOnly bundled;
    makeContainer();
    for (auto appearance : {AppSettings::Appearance::light, AppSettings::Appearance::dark}) {
        container->settingsStore().setAppearance(appearance);
        const QString theme = appearance == AppSettings::Appearance::dark ? "-dark" : "";
        for (SettingsPage page : app::allSettingsPages) {
            QWidget* pane = openPane<QWidget>(page);
            ASSERT_NE(pane, nullptr) << toRaw(page);
            QWidget* window = container->settingsWindow().window();
            SCOPED_TRACE(std::string(toRaw(page)) + theme.toStdString());
            EXPECT_EQ(joined(test::buttonProblems(*window)), "");
            int checked = 0;
            EXPECT_EQ(joined(test::contrastProblems(*window, app::tone::minimumContrast, &checked)),
                      "");
            EXPECT_EQ(joined(test::textContrastProblems(*window, app::tone::minimumContrast)), "");
            for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>())
                EXPECT_TRUE(app::OverlayScrollers::isOverlaid(area))
                    << area->metaObject()->className() << " " << area->objectName().toStdString();
            test::capture(window, QStringLiteral("settings-pane-%1%2")
                                      .arg(QString::fromLatin1(toRaw(page).data()), theme));
        }
    }
}
