// What the user sees when something they asked for cannot happen and no window of its own
// can say so: a tray bubble, a notice beside the pointer without a tray, and the help
// address in a box when there is no browser.

#include "app/App/HelpPage.hpp"
#include "app/App/TrayNotices.hpp"
#include "app/UI/Components/ScreenNotice.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

using namespace quillora;
using app::ScreenNotice;
using test::pumpUntil;

namespace {

class NoticesTest : public test::DisplayTestSuite {
protected:
    void TearDown() override {
        if (ScreenNotice* notice = ScreenNotice::current()) notice->close();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "helpUnavailable") window->close();
        QCoreApplication::processEvents();
    }

    // The tray's own message bubble (Qt draws it on X11 when no notification service runs).
    static QWidget* balloon() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QBalloonTip") && window->isVisible()) return window;
        return nullptr;
    }
};

TEST_F(NoticesTest, withoutATrayANoticeAppearsBesideThePointerAndANewerOneReplacesIt) {
    app::TrayNotices notices; // no tray icon given
    QCursor::setPos(200, 150);
    notices.show("无法朗读：没有可用的音频输出设备");
    ScreenNotice* first = ScreenNotice::current();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return first->isVisible(); }));
    EXPECT_EQ(first->text(), QStringLiteral("无法朗读：没有可用的音频输出设备"));
    // Beside the pointer, whole on the screen, and never taking the focus.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(first->frameGeometry())) << first->x() << "," << first->y();
    EXPECT_LT((first->pos() - QPoint(200, 150)).manhattanLength(), 60);
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), first);

    // Near the screen's corner it stays inside.
    QPointer<ScreenNotice> old(first);
    ScreenNotice* corner =
        ScreenNotice::show(QStringLiteral("「截图翻译」还不在这个版本里。"), area.bottomRight());
    EXPECT_TRUE(pumpUntil([&] { return old.isNull(); })) << "the older notice goes";
    EXPECT_TRUE(area.contains(corner->frameGeometry()));

    // A click dismisses it.
    QPointer<ScreenNotice> clicked(corner);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), corner->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(corner, &press);
    EXPECT_TRUE(pumpUntil([&] { return clicked.isNull(); }));
}

TEST_F(NoticesTest, withATrayTheBubbleSpeaksAndNoOtherNoticeAppears) {
    QSystemTrayIcon icon;
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::darkGray);
    icon.setIcon(QIcon(QPixmap::fromImage(image)));
    icon.show();
    if (!pumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        GTEST_SKIP() << "no tray host on this display";
    app::TrayNotices notices;
    notices.setTrayIcon(&icon);
    notices.show("无法朗读：没有可用的音频输出设备");
    EXPECT_EQ(ScreenNotice::current(), nullptr);
    ASSERT_TRUE(pumpUntil([] { return balloon() != nullptr; }));
    bool said = false;
    for (QLabel* label : balloon()->findChildren<QLabel*>())
        said = said || label->text().contains(QStringLiteral("没有可用的音频输出设备"));
    EXPECT_TRUE(said);
}

TEST_F(NoticesTest, helpWithoutABrowserShowsTheAddressInABoxToCopyFrom) {
    // No browser to be found: nothing on the search path, no browser named.
    test::TempDir empty{"no-browser"};
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    app::HelpPage::open(std::string("shortcuts"));
    qputenv("PATH", path);
    if (!browser.isEmpty()) qputenv("BROWSER", browser);

    QMessageBox* box = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "helpUnavailable" && window->isVisible())
                box = qobject_cast<QMessageBox*>(window);
        return box != nullptr;
    })) << "the box appears on screen, not only in the log";
    EXPECT_EQ(box->windowTitle(), QStringLiteral("无法打开帮助"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("https://")))
        << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("shortcuts")));
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(box->iconPixmap().isNull()) << "the warning sign is the bundled or theme icon";
}

} // namespace
