#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>
#include <gtest/gtest.h>

// The display wrapper gives every app test binary an X server with a tray host; later tests
// of the status item depend on it.
TEST(TrayHost, aSystemTrayIsAvailableUnderTheTestDisplay) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QElapsedTimer waited;
    waited.start();
    // trayer needs a moment to take the tray selection.
    while (!QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
}
