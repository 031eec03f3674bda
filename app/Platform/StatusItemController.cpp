#include "core/Logging/Log.hpp"

#include "app/Platform/StatusItemController.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quillora::app {

namespace {

// Drawn rather than loaded, so the icon needs no image plugin and scales to any tray.
QIcon trayGlyph() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(52, 120, 220));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.22, size * 0.22);
        QFont font;
        font.setPixelSize(static_cast<int>(size * 0.72));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUtf8("翎"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

StatusItemController::StatusItemController() : menu_(std::make_unique<QMenu>()) {
    QAction* quit = menu_->addAction(QString::fromUtf8("退出 翎澜"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
}

StatusItemController::~StatusItemController() = default;

void StatusItemController::show() {
    if (!trayIcon_) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(trayGlyph());
        trayIcon_->setToolTip(QString::fromUtf8("翎澜"));
        trayIcon_->setContextMenu(menu_.get());
    }
    trayIcon_->show();
    if (!isTrayHostAvailable()) {
        Log::ui().notice("没有系统托盘：翎澜在后台运行，可通过快捷键使用");
    }
}

bool StatusItemController::isTrayHostAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::string_view toRaw(StatusItemController::Command command) {
    using C = StatusItemController::Command;
    switch (command) {
    case C::mainWindow: return "mainWindow";
    case C::translateClipboard: return "translateClipboard";
    case C::screenshot: return "screenshot";
    case C::input: return "input";
    case C::reader: return "reader";
    case C::history: return "history";
    case C::vocabulary: return "vocabulary";
    case C::modelMarket: return "modelMarket";
    case C::settings: return "settings";
    case C::about: return "about";
    case C::setModeFast: return "setModeFast";
    case C::setModePrivacy: return "setModePrivacy";
    case C::setModePro: return "setModePro";
    case C::privacyReport: return "privacyReport";
    case C::help: return "help";
    }
    return "";
}

} // namespace quillora::app
