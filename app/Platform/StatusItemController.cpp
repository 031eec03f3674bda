#include "core/Logging/Log.hpp"

#include "app/Platform/StatusItemController.hpp"

#include <QAction>
#include <QCursor>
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

StatusItemController::StatusItemController() : menu_(std::make_unique<QMenu>()) { buildMenu(); }

void StatusItemController::emitCommand(Command command) {
    if (onCommand) onCommand(command);
}

QAction* StatusItemController::addCommand(const char* title, Command command) {
    QAction* item = menu_->addAction(QString::fromUtf8(title));
    titles_[item] = item->text();
    commandItems_[command] = item;
    QObject::connect(item, &QAction::triggered, this, [this, command] { emitCommand(command); });
    return item;
}

QAction* StatusItemController::addHotkeyItem(const char* title, Command command, HotkeyAction action) {
    QAction* item = addCommand(title, command);
    hotkeyItems_.emplace_back(item, action);
    return item;
}

void StatusItemController::buildMenu() {
    addHotkeyItem("打开主窗口", Command::mainWindow, HotkeyAction::toggleMainWindow);
    menu_->addSeparator();
    menu_->addAction(QString::fromUtf8("翻译模式"))->setEnabled(false);
    const std::map<TranslationMode, Command> modeCommands = {{TranslationMode::fast, Command::setModeFast},
                                                             {TranslationMode::privacy, Command::setModePrivacy},
                                                             {TranslationMode::pro, Command::setModePro}};
    for (TranslationMode mode : allTranslationModes) {
        // Indented under the section title, as the ticked choices of one setting.
        QAction* item = addCommand(nullptr, modeCommands.at(mode));
        item->setText(QStringLiteral("    ") + QString::fromUtf8(std::string(menuTitle(mode)).c_str()));
        titles_[item] = item->text();
        item->setCheckable(true);
        modeItems_[mode] = item;
    }
    menu_->addSeparator();
    addCommand("翻译剪贴板", Command::translateClipboard);
    addHotkeyItem("截图翻译", Command::screenshot, HotkeyAction::translateScreenshot);
    addHotkeyItem("输入翻译", Command::input, HotkeyAction::translateInput);
    addHotkeyItem("对照阅读 / 文档翻译…", Command::reader, HotkeyAction::openReader);
    addCommand("历史记录", Command::history);
    addCommand("生词本", Command::vocabulary);
    addCommand("本地模型市场…", Command::modelMarket);
    addCommand("隐私周报…", Command::privacyReport);
    addCommand("使用说明与反馈…", Command::help);
    menu_->addSeparator();
    QAction* settings = addCommand("偏好设置…", Command::settings);
    settings->setText(titles_[settings] + QStringLiteral("\tCtrl+,"));
    addCommand("关于 翎澜", Command::about);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QString::fromUtf8("退出 翎澜") + QStringLiteral("\tCtrl+Q"));
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refreshMenu(); });
}

void StatusItemController::refreshMenu() {
    const TranslationMode current = currentMode ? currentMode() : TranslationMode::fast;
    for (auto& [mode, item] : modeItems_) item->setChecked(mode == current);
    const HotkeyMap combos = hotkeyProvider ? hotkeyProvider() : defaultHotkeyCombos();
    // The hint after a tab shows in the menu's shortcut column; it is only a hint, the
    // global hot keys are grabbed elsewhere.
    for (auto& [item, action] : hotkeyItems_) {
        auto combo = combos.find(action);
        QString text = titles_[item];
        if (combo != combos.end()) text += QStringLiteral("\t") + QString::fromStdString(combo->second.displayString());
        item->setText(text);
    }
}

QAction* StatusItemController::modeItem(TranslationMode mode) const {
    auto found = modeItems_.find(mode);
    return found == modeItems_.end() ? nullptr : found->second;
}

QAction* StatusItemController::commandItem(Command command) const {
    auto found = commandItems_.find(command);
    return found == commandItems_.end() ? nullptr : found->second;
}

void StatusItemController::iconClicked() {
    const auto action = leftClickAction ? leftClickAction() : AppSettings::MenuBarClickAction::menu;
    switch (action) {
    case AppSettings::MenuBarClickAction::translateClipboard: emitCommand(Command::translateClipboard); return;
    case AppSettings::MenuBarClickAction::mainWindow: emitCommand(Command::mainWindow); return;
    case AppSettings::MenuBarClickAction::menu: menu_->popup(QCursor::pos()); return;
    }
}

StatusItemController::~StatusItemController() = default;

void StatusItemController::show() {
    if (!trayIcon_) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(trayGlyph());
        trayIcon_->setToolTip(QString::fromUtf8("翎澜"));
        // Qt shows the context menu on a right click by itself.
        trayIcon_->setContextMenu(menu_.get());
        QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger) iconClicked();
                         });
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
