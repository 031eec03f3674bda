#pragma once

#include "app/App/QtMainThreadDispatcher.hpp"
#include "core/Base/MainThread.hpp"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

// One QApplication on the test X server for the length of a test suite (other suites make
// their own, and Qt allows one at a time). Tests skip without a display.
class DisplayTestSuite : public testing::Test {
public:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Work finished on other threads comes back through Qt's loop, as in the program.
        mainThread_ = std::make_unique<quillora::ScopedMainThread>(
            std::make_shared<quillora::app::QtMainThreadDispatcher>(app_.get()));
    }
    static void TearDownTestSuite() {
        mainThread_.reset();
        // The toolkit's session bus connection outlives this application object, and its first
        // user holds the delivery of incoming calls until work it queued on the application
        // object has run in that object's loop. A suite that never ran the loop would leave
        // every later suite deaf on the bus (calls to the program's name go unanswered), so the
        // loop runs once before the object goes.
        if (app_) QCoreApplication::processEvents();
        app_.reset();
    }

protected:
    void SetUp() override {
        if (!app_) GTEST_SKIP() << "no X display";
    }
    static inline std::unique_ptr<QApplication> app_;
    static inline std::unique_ptr<quillora::ScopedMainThread> mainThread_;
};

// A display test that also needs the session bus (the single-instance name, the program's
// commands, the desktop's services); it skips without one.
class SessionBusTestSuite : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
    }
};

// Where a test saves a capture named `name`: $QUILLORA_SCREENSHOT_DIR (build/screenshots under
// the test command), else "screenshots" under the current folder; the folder is created.
inline QString screenshotFile(const QString& name) {
    QString folder = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
    if (folder.isEmpty()) folder = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

// Lets pending layout and paint events run, then saves a picture of `widget` under
// screenshotFile(name); true when it was written.
inline bool saveCapture(QWidget& widget, const QString& name) {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    return widget.grab().save(screenshotFile(name));
}

// Types `text` into `widget` as the keyboard does, one key event per character.
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
    }
}

} // namespace quillora::test
