#include "core/Logging/Log.hpp"

#include "app/Platform/StatusItemController.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPolygonF>
#include <QSystemTrayIcon>

#include <algorithm>

namespace quillora::app {

namespace trayart {

namespace {

constexpr qreal canvas = 18.0;

// Adds a polygon running clockwise on screen, the way addRoundedRect() and starPath() run,
// so that under the winding rule overlapping shapes add up instead of cancelling.
void addClockwise(QPainterPath& path, QPolygonF polygon) {
    qreal twiceArea = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[(i + 1) % polygon.size()];
        twiceArea += a.x() * b.y() - b.x() * a.y();
    }
    if (twiceArea < 0) std::reverse(polygon.begin(), polygon.end());
    path.addPolygon(polygon);
    path.closeSubpath();
}

} // namespace

QPainterPath starPath(const QPointF& center, qreal outer, qreal inner) {
    const qreal x = center.x();
    const qreal y = center.y();
    QPainterPath path;
    path.moveTo(x, y - outer);
    path.lineTo(x + inner, y - inner);
    path.lineTo(x + outer, y);
    path.lineTo(x + inner, y + inner);
    path.lineTo(x, y + outer);
    path.lineTo(x - inner, y + inner);
    path.lineTo(x - outer, y);
    path.lineTo(x - inner, y - inner);
    path.closeSubpath();
    return path;
}

QPainterPath brandPath() {
    // One path under the winding rule: the text bars run against the bubble, so they are cut
    // out as the even-odd rule would cut them, while the tail and the big star, which overlap
    // the bubble's edge, stay filled where they overlap it.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(1.6, 3.4, 11.8, 9), 2.5, 2.5);
    QPainterPath bars;
    bars.addRoundedRect(QRectF(3.5, 5.7, 7.8, 1.4), 0.7, 0.7);
    bars.addRoundedRect(QRectF(3.5, 8.7, 5.8, 1.4), 0.7, 0.7);
    path.addPath(bars.toReversed());
    addClockwise(path, QPolygonF({QPointF(4.2, 11.6), QPointF(3, 15.2), QPointF(7.6, 11.9)}));
    path.addPath(starPath(QPointF(14.3, 3.8), 2.9, 1));
    path.addPath(starPath(QPointF(11.6, 1.7), 1.25, 0.42));
    return path;
}

namespace {

QImage canvasImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void beginCanvas(QPainter& painter, int size) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / canvas, size / canvas);
}

} // namespace

QImage brandImage(int size, const QColor& color) {
    QImage image = canvasImage(size);
    QPainter painter(&image);
    beginCanvas(painter, size);
    painter.fillPath(brandPath(), color);
    return image;
}

bool isDarkSurface(const QColor& colour) {
    return tone::contrastRatio(Qt::white, colour) > tone::contrastRatio(Qt::black, colour);
}

QColor panelInk(bool darkPanel) {
    return darkPanel ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1F, 0x1F, 0x1F);
}

IconStyle iconStyle(const std::optional<QColor>& trayForeground,
                    const std::optional<bool>& schemeIsDark, bool paletteIsDark) {
    if (trayForeground && trayForeground->isValid()) {
        QColor ink = *trayForeground;
        ink.setAlpha(255);
        return {ink, std::nullopt};
    }
    if (schemeIsDark) return {panelInk(*schemeIsDark), std::nullopt};
    return {panelInk(paletteIsDark), panelInk(!paletteIsDark)};
}

QImage brandImage(int size, const IconStyle& style) {
    if (!style.outline) return brandImage(size, style.ink);
    // In canvas units: about a pixel at the smallest tray sizes, wide enough to cover the
    // thin text bars, so that they show in the outline's shade.
    constexpr qreal outlineWidth = 1.3;
    const QPainterPath mark = brandPath();
    QPainterPathStroker stroker;
    stroker.setWidth(2 * outlineWidth);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    const QPainterPath outline = stroker.createStroke(mark).united(mark);
    // The outline reaches past the canvas at the stars' tips: shrink the drawing to fit.
    const QRectF bounds = outline.boundingRect();
    const qreal fit = std::min({1.0, canvas / bounds.width(), canvas / bounds.height()});
    QImage image = canvasImage(size);
    QPainter painter(&image);
    beginCanvas(painter, size);
    painter.translate(canvas / 2, canvas / 2);
    painter.scale(fit, fit);
    painter.translate(-bounds.center());
    painter.fillPath(outline, *style.outline);
    painter.fillPath(mark, style.ink);
    return image;
}

} // namespace trayart

StatusItemController::StatusItemController() : menu_(std::make_unique<QMenu>()) {
    buildMenu();
}

QIcon StatusItemController::iconFor(bool darkPanel) const {
    return iconFor(trayart::IconStyle{trayart::panelInk(darkPanel), std::nullopt});
}

QIcon StatusItemController::iconFor(const trayart::IconStyle& style) const {
    for (const auto& [drawn, icon] : icons_)
        if (drawn == style) return icon;
    // Linux tray hosts show an icon's pixels as they are; none tints a template image to suit
    // its panel, so the ink is chosen here for the panel's shade.
    QIcon icon;
    for (int size : trayart::iconSizes)
        icon.addPixmap(QPixmap::fromImage(trayart::brandImage(size, style)));
    icons_.emplace_back(style, icon);
    return icon;
}

trayart::IconStyle StatusItemController::currentStyle() const {
    return trayart::iconStyle(trayForeground ? trayForeground() : std::nullopt,
                              panelIsDark ? panelIsDark() : std::nullopt,
                              paletteIsDark && paletteIsDark());
}

void StatusItemController::refreshIcon() {
    const trayart::IconStyle style = currentStyle();
    ensureTrayIcon();
    if (shownStyle_ == style) return;
    trayIcon_->setIcon(iconFor(style));
    trayIcon_->setToolTip(QString::fromUtf8("翎澜"));
    shownStyle_ = style;
}

void StatusItemController::emitCommand(Command command) {
    if (onCommand) onCommand(command);
}

namespace {

// The menu's icons: a plain item leads with its symbol; the mode items show their radio mark.
icons::Symbol symbolOf(StatusItemController::Command command) {
    using C = StatusItemController::Command;
    using icons::Symbol;
    switch (command) {
    case C::mainWindow:
        return Symbol::mainWindow;
    case C::translateClipboard:
        return Symbol::translateClipboard;
    case C::screenshot:
        return Symbol::screenshot;
    case C::input:
        return Symbol::typing;
    case C::reader:
        return Symbol::reader;
    case C::history:
        return Symbol::history;
    case C::vocabulary:
        return Symbol::vocabulary;
    case C::modelMarket:
        return Symbol::modelMarket;
    case C::settings:
        return Symbol::settings;
    case C::about:
        return Symbol::about;
    case C::privacyReport:
        return Symbol::privacyReport;
    case C::help:
        return Symbol::help;
    case C::setModeFast:
    case C::setModePrivacy:
    case C::setModePro:
        break;
    }
    return Symbol::mainWindow;
}

} // namespace

QAction* StatusItemController::addCommand(const char* title, Command command) {
    QAction* item = menu_->addAction(QString::fromUtf8(title));
    titles_[item] = item->text();
    commandItems_[command] = item;
    QObject::connect(item, &QAction::triggered, this, [this, command] { emitCommand(command); });
    return item;
}

QAction* StatusItemController::addHotkeyItem(const char* title, Command command,
                                             HotkeyAction action) {
    QAction* item = addCommand(title, command);
    hotkeyItems_.emplace_back(item, action);
    return item;
}

void StatusItemController::addModeItems() {
    menu_->addSection(QString::fromUtf8("翻译模式"));
    const std::map<TranslationMode, Command> modeCommands = {
        {TranslationMode::fast, Command::setModeFast},
        {TranslationMode::privacy, Command::setModePrivacy},
        {TranslationMode::pro, Command::setModePro}};
    // One exclusive group: the style draws radio marks, and a click on the current mode cannot
    // uncheck it.
    modeGroup_ = new QActionGroup(menu_.get());
    modeGroup_->setExclusive(true);
    for (TranslationMode mode : allTranslationModes) {
        const std::string title(menuTitle(mode));
        QAction* item = addCommand(title.c_str(), modeCommands.at(mode));
        item->setCheckable(true);
        modeGroup_->addAction(item);
        modeItems_[mode] = item;
        // The click checks the item at once; the mark follows the mode actually in force
        // (a refused switch to pro leaves the previous mode).
        QObject::connect(item, &QAction::triggered, this, [this] { checkCurrentMode(); });
    }
}

void StatusItemController::buildMenu() {
    addHotkeyItem("打开主窗口", Command::mainWindow, HotkeyAction::toggleMainWindow);
    addModeItems();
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
    // No shortcut text here: the menu lives in the tray, where no window takes Ctrl+, or
    // Ctrl+Q, so such a hint would name keys that do nothing.
    addCommand("偏好设置…", Command::settings);
    addCommand("关于 翎澜", Command::about);
    for (auto& [command, item] : commandItems_)
        if (!item->isCheckable()) item->setIcon(icons::icon(symbolOf(command)));
    menu_->addSeparator();
    QAction* quit =
        menu_->addAction(icons::icon(icons::Symbol::quit), QString::fromUtf8("退出 翎澜"));
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refreshMenu(); });
}

void StatusItemController::refreshMenu() {
    // A scheme change the owner missed shows in the icon at the latest now; the mode, changed
    // anywhere (the tray, the settings' default engine, privacy mode), shows as the check.
    refreshIcon();
    checkCurrentMode();
    const HotkeyMap combos = hotkeyProvider ? hotkeyProvider() : defaultHotkeyCombos();
    // The hint after a tab shows in the menu's shortcut column; it is only a hint, the
    // global hot keys are grabbed elsewhere, and it is shown only while the key works.
    for (auto& [item, action] : hotkeyItems_) {
        auto combo = combos.find(action);
        QString text = titles_[item];
        const bool works = isHotkeyRegistered && isHotkeyRegistered(action);
        if (combo != combos.end() && works)
            text += QStringLiteral("\t") + QString::fromStdString(combo->second.displayString());
        item->setText(text);
    }
}

void StatusItemController::checkCurrentMode() {
    const TranslationMode current = currentMode ? currentMode() : TranslationMode::fast;
    for (auto& [mode, item] : modeItems_)
        item->setChecked(mode == current);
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
    // A click with Ctrl held asks for the menu whatever a plain click does (the right click
    // reaches the menu through Qt's context menu).
    if (QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier)) {
        menu_->popup(QCursor::pos());
        return;
    }
    const auto action = leftClickAction ? leftClickAction() : AppSettings::MenuBarClickAction::menu;
    switch (action) {
    case AppSettings::MenuBarClickAction::translateClipboard:
        emitCommand(Command::translateClipboard);
        return;
    case AppSettings::MenuBarClickAction::mainWindow:
        emitCommand(Command::mainWindow);
        return;
    case AppSettings::MenuBarClickAction::menu:
        menu_->popup(QCursor::pos());
        return;
    }
}

StatusItemController::~StatusItemController() = default;

void StatusItemController::ensureTrayIcon() {
    if (trayIcon_) return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    // Qt shows the context menu on a right click by itself.
    trayIcon_->setContextMenu(menu_.get());
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) iconClicked();
                     });
}

void StatusItemController::show() {
    refreshIcon();
    trayIcon_->show();
    if (!isTrayHostAvailable()) {
        Log::ui().notice("没有系统托盘：翎澜在后台运行，可通过快捷键使用");
    }
}

bool StatusItemController::isTrayHostAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::string_view toRaw(StatusItemController::Command command) {
    using C = StatusItemController::Command;
    switch (command) {
    case C::mainWindow:
        return "mainWindow";
    case C::translateClipboard:
        return "translateClipboard";
    case C::screenshot:
        return "screenshot";
    case C::input:
        return "input";
    case C::reader:
        return "reader";
    case C::history:
        return "history";
    case C::vocabulary:
        return "vocabulary";
    case C::modelMarket:
        return "modelMarket";
    case C::settings:
        return "settings";
    case C::about:
        return "about";
    case C::setModeFast:
        return "setModeFast";
    case C::setModePrivacy:
        return "setModePrivacy";
    case C::setModePro:
        return "setModePro";
    case C::privacyReport:
        return "privacyReport";
    case C::help:
        return "help";
    }
    return "";
}

} // namespace quillora::app
