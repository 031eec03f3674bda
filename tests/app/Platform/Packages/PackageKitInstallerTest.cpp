#include "app/Platform/Packages/PackageKitInstaller.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>

#include <gtest/gtest.h>

using namespace quillora;
using app::PackageKitInstaller;

namespace {

// The session's package installer as a software centre offers it, on the test's private
// session bus: it records what it is asked and refuses when told to. Nothing here reaches the
// real PackageKit.
class StandInInstaller : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Modify")
public:
    struct Call {
        uint xid;
        QStringList packages;
        QString interaction;
    };
    std::vector<Call> calls;
    bool refuse = false;

public slots:
    void InstallPackageNames(uint xid, const QStringList& packages, const QString& interaction) {
        // Recorded before the refusal is decided, so refused requests count as calls too.
        calls.push_back({xid, packages, interaction});
        if (refuse)
            sendErrorReply(QStringLiteral("org.freedesktop.PackageKit.Modify.Cancelled"),
                           QStringLiteral("Aborted by the user"));
    }
};

class PackageKitInstallerTest : public test::SessionBusTestSuite {
protected:
    void SetUp() override {
        SessionBusTestSuite::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before connecting.
        if (IsSkipped()) return;
        // Two differently named connections make the client reach the service across the bus, as a
        // separate program would.
        service = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                QStringLiteral("stand-in-packagekit"));
        client = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("installer-client"));
        ASSERT_TRUE(service.isConnected() && client.isConnected());
    }
    void TearDown() override {
        service.unregisterService(QString::fromLatin1(PackageKitInstaller::serviceName));
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-packagekit"));
        QDBusConnection::disconnectFromBus(QStringLiteral("installer-client"));
    }
    bool offer() {
        // The object is exported before the name is claimed, so whoever sees the name finds the
        // object already there. The test slot is not marked scriptable and is published because
        // all slots are exported.
        if (!service.registerObject(QString::fromLatin1(PackageKitInstaller::objectPath), &standIn,
                                    QDBusConnection::ExportAllSlots))
            return false;
        return service.registerService(QString::fromLatin1(PackageKitInstaller::serviceName));
    }

    StandInInstaller standIn;
    // QDBusConnection has no default constructor. An unknown name gives a disconnected placeholder
    // until SetUp assigns the real connection.
    QDBusConnection service{QStringLiteral("unset")};
    QDBusConnection client{QStringLiteral("unset")};
};

TEST_F(PackageKitInstallerTest, asksTheSessionInstallerForThePackagesOverTheBus) {
    // The private bus stands in for both: the session's interface and the system's daemon.
    PackageKitInstaller installer(client, client);
    // Must be checked before offer(), while the name has no owner on the bus.
    EXPECT_FALSE(installer.isAvailable()) << "nobody offers it yet";
    if (!offer()) GTEST_SKIP() << "another program owns the installer's name on this bus";
    EXPECT_TRUE(installer.isAvailable());

    // The call blocks its thread until the installer answers, here on the interface thread.
    test::runBesideEventLoop([&] { installer.install({"apertium-fr-es"}, {}); });
    ASSERT_EQ(standIn.calls.size(), 1u);
    EXPECT_EQ(standIn.calls[0].xid, 0u);
    EXPECT_EQ(standIn.calls[0].packages, QStringList{QStringLiteral("apertium-fr-es")});
    EXPECT_TRUE(standIn.calls[0].interaction.contains(QStringLiteral("show-confirm-install")));

    standIn.refuse = true;
    std::string failure;
    test::runBesideEventLoop([&] {
        // Caught inside the callable, where install() runs, and only the text is carried out for
        // checking.
        try {
            installer.install({"apertium-fr-es"}, {});
        } catch (const app::PackageInstallError& error) {
            failure = error.message();
        }
    });
    // "Cancelled" occurs in the D-Bus error name, not in the text "Aborted by the user", so the
    // message has to include the name.
    EXPECT_NE(failure.find("Cancelled"), std::string::npos) << failure;

    std::stop_source stopped;
    stopped.request_stop();
    // Called directly, without the helper: the token is already stopped, so it throws before any
    // call that would need the event loop. The count stays at 2, one accepted and one refused
    // request.
    EXPECT_THROW(installer.install({"apertium-fr-es"}, stopped.get_token()),
                 app::PackageInstallError);
    EXPECT_EQ(standIn.calls.size(), 2u) << "a stopped attempt asks nothing";
}

TEST_F(PackageKitInstallerTest, withoutTheDaemonOnTheSystemBusItIsNotAvailable) {
    if (!offer()) GTEST_SKIP() << "another program owns the installer's name on this bus";
    // A bus without PackageKit standing in for the system bus.
    PackageKitInstaller installer(client, QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_FALSE(installer.isAvailable());
}

} // namespace

#include "PackageKitInstallerTest.moc"
