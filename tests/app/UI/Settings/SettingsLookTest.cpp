// Every pane of the settings window as a new user sees it, light and dark, on a bare X server
// (bundled icons only): each icon button has a proper icon and a tooltip, every toned text is
// readable, every field, check box and radio button shows its edge, every scroll area floats its
// scroll bars over its content, and a capture of each pane is saved. The services page is seen also
// with a cloud service open, its credential fields (API Key, address, model) showing.
#include "app/App/Appearance.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/ServiceListView.hpp"
#include "app/UI/Settings/ServicesSettingsView.hpp"
#include "app/UI/Settings/SettingsPage.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"

#include <QAbstractScrollArea>
#include <QListWidget>
#include <QTest>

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

// Opens the detail of the service `id` on the services pane as the user does: a click on its
// row, scrolled into view first.
void openService(app::ServicesSettingsView& services, const std::string& id) {
    auto* split = qobject_cast<app::ServiceSplitView*>(services.content());
    ASSERT_NE(split, nullptr);
    QWidget* row = split->row(id);
    ASSERT_NE(row, nullptr) << id;
    split->list()->scrollToItem(split->itemOf(id));
    QCoreApplication::processEvents();
    QTest::mouseClick(split->list()->viewport(), Qt::LeftButton, {}, row->geometry().center());
    ASSERT_TRUE(test::pumpUntil([&] { return split->selected() == id; })) << id;
    // The pane fills its credential fields once the keyring answered.
    ASSERT_TRUE(test::pumpUntil([&] {
        auto* inputs =
            split->detail() ? split->detail()->findChild<app::CredentialInputs*>() : nullptr;
        return inputs && inputs->stored() != app::CredentialInputs::Stored::reading;
    })) << id;
}

// What a new user would trip over on the settings window as it shows now.
void expectLooksRight(QWidget& window) {
    EXPECT_EQ(joined(test::buttonProblems(window)), "");
    int checked = 0;
    EXPECT_EQ(joined(test::contrastProblems(window, app::tone::minimumContrast, &checked)), "");
    EXPECT_EQ(joined(test::textContrastProblems(window, app::tone::minimumContrast)), "");
    EXPECT_EQ(joined(test::fieldEdgeProblems(window, app::tone::minimumEdgeContrast)), "");
    EXPECT_EQ(joined(test::toggleEdgeProblems(window, app::tone::minimumEdgeContrast)), "");
    for (QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>())
        EXPECT_TRUE(app::OverlayScrollers::isOverlaid(area))
            << area->metaObject()->className() << " " << area->objectName().toStdString();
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
            // A pane that reads its contents off the interface thread (the glossary) shows them.
            ASSERT_TRUE(test::pumpUntil([] { return BackgroundThreads::running() == 0; }));
            QCoreApplication::processEvents();
            QWidget* window = container->settingsWindow().window();
            SCOPED_TRACE(std::string(toRaw(page)) + theme.toStdString());
            expectLooksRight(*window);
            test::capture(window, QStringLiteral("settings-pane-%1%2")
                                      .arg(QString::fromLatin1(toRaw(page).data()), theme));
        }
        // A service with all three credential fields, and one with two keys.
        for (const char* id : {"cloud.custom", "cloud.microsoft"}) {
            auto* services = openPane<app::ServicesSettingsView>(SettingsPage::services);
            ASSERT_NE(services, nullptr);
            SCOPED_TRACE(std::string(id) + theme.toStdString());
            openService(*services, id);
            QWidget* window = container->settingsWindow().window();
            expectLooksRight(*window);
            // The services' kind badges, as the list beside the open service shows them.
            QStringList badges{QStringLiteral("秘钥")};
            if (std::string(id) == "cloud.custom") badges << QStringLiteral("本机");
            EXPECT_EQ(joined(test::badgeInkProblems(*window, badges, app::tone::minimumContrast)),
                      "");
            test::capture(
                window,
                QStringLiteral("settings-service-%1%2").arg(QString::fromLatin1(id), theme));
        }
    }
}
