// The appearance setting against a settings portal on the test's own session bus, as GNOME's
// and KDE's portal back ends serve it.
#include "app/App/Appearance.hpp"
#include "app/Platform/ColorSchemePortal.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStyle>

using namespace quillora;
using app::AppearanceController;
using app::ColorSchemePortal;
using quillora::test::pumpUntil;

// The desktop's settings portal: answers Read for the colour scheme and announces changes.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Opens a connection under its own name instead of the process's shared session bus
    // connection, so the fake has its own identity on the bus.
    explicit FakeSettingsPortal(unsigned scheme)
        : scheme_(scheme), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QStringLiteral("fakePortal"))) {
        // The object is exported only once the service name is claimed; if either step fails,
        // registered_ is false and the test stops at its first assertion.
        registered_ = bus_.registerService(QString::fromLatin1(ColorSchemePortal::service)) &&
                      bus_.registerObject(QString::fromLatin1(ColorSchemePortal::path), this,
                                          QDBusConnection::ExportAllSlots);
    }
    // Frees the service name as well as the connection name, so a later test in this process can
    // run with no portal present.
    ~FakeSettingsPortal() override {
        bus_.unregisterObject(QString::fromLatin1(ColorSchemePortal::path));
        bus_.unregisterService(QString::fromLatin1(ColorSchemePortal::service));
        QDBusConnection::disconnectFromBus(QStringLiteral("fakePortal"));
    }
    bool registered() const { return registered_; }

    // Stores the value before announcing it, so a Read answered after the signal agrees with it.
    void change(unsigned scheme) {
        scheme_ = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(ColorSchemePortal::path),
            QString::fromLatin1(ColorSchemePortal::interface), QStringLiteral("SettingChanged"));
        // The signal carries the value in a single variant, unlike the reply of Read: change(2)
        // sends the namespace, the key and variant(2).
        signal << QString::fromLatin1(ColorSchemePortal::appearanceNamespace)
               << QString::fromLatin1(ColorSchemePortal::colorSchemeKey)
               << QVariant::fromValue(QDBusVariant(scheme));
        bus_.send(signal);
    }

public slots:
    // Older portals wrap the value in a second variant, as this one does.
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (nameSpace != QLatin1String(ColorSchemePortal::appearanceNamespace) ||
            key != QLatin1String(ColorSchemePortal::colorSchemeKey))
            return QDBusVariant(QVariant());
        // With scheme_ at 1 the caller receives variant(variant(1)) and has to unwrap twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme_)));
    }

private:
    unsigned scheme_;
    QDBusConnection bus_;
    bool registered_ = false;
};

namespace {

class AppearanceTest : public test::SessionBusTestSuite {
protected:
    // The palette belongs to the whole application, so a dark one would otherwise leak into the
    // next test, even after a failed assertion.
    void TearDown() override { QApplication::setPalette(QPalette()); }
    static bool darkPalette() {
        // Lightness runs from 0 for black to 255 for white.
        return QApplication::palette().color(QPalette::Window).lightness() < 100;
    }
};

} // namespace

TEST_F(AppearanceTest, systemFollowsTheDesktopsColourSchemeLiveAndAChoiceOverridesIt) {
    FakeSettingsPortal portal(1); // prefer dark
    ASSERT_TRUE(portal.registered());
    ColorSchemePortal scheme;
    AppearanceController appearance(&scheme);
    appearance.apply(AppSettings::Appearance::system);
    // The fake lives on this thread, so its Read can only be answered while events are processed.
    ASSERT_TRUE(pumpUntil([&] { return appearance.isDark(); }));
    EXPECT_TRUE(darkPalette());
    EXPECT_TRUE(app::Appearance::isProgramStyle(QApplication::style()));

    portal.change(2); // prefer light
    ASSERT_TRUE(pumpUntil([&] { return !appearance.isDark(); }));
    EXPECT_FALSE(darkPalette());

    // A chosen appearance holds whatever the desktop says.
    appearance.apply(AppSettings::Appearance::light);
    portal.change(1);
    // Waits on the portal reader because the controller should not change; without this, the next
    // check could pass before the signal had arrived.
    ASSERT_TRUE(pumpUntil([&] { return scheme.prefersDark() == true; }));
    EXPECT_FALSE(appearance.isDark());
    // No wait is needed: the reader already holds the dark preference.
    appearance.apply(AppSettings::Appearance::system);
    EXPECT_TRUE(appearance.isDark());

    portal.change(0); // no preference reads as light
    ASSERT_TRUE(pumpUntil([&] { return !appearance.isDark(); }));
}

TEST_F(AppearanceTest, withoutAPortalSystemIsLight) {
    ColorSchemePortal scheme;
    AppearanceController appearance(&scheme);
    // Starting dark means the light result below must come from switching to system.
    appearance.apply(AppSettings::Appearance::dark);
    EXPECT_TRUE(darkPalette());
    appearance.apply(AppSettings::Appearance::system);
    // The condition is never true, so this spends the full 200 ms giving any late answer time to
    // arrive.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    // An empty value means no preference was received, which differs from a received preference
    // for light.
    EXPECT_FALSE(scheme.prefersDark().has_value());
    EXPECT_FALSE(appearance.isDark());
    EXPECT_FALSE(darkPalette());
}

#include "AppearanceTest.moc"
