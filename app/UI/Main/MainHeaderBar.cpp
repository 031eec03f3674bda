#include "app/UI/Main/MainHeaderBar.hpp"

#include "app/UI/Components/GlassSurface.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QHBoxLayout>
#include <QToolButton>

namespace quillora::app {

using namespace mainview;

namespace {

// A row of header buttons; it goes on a glass strip once filled.
QWidget* strip(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return row;
}

void call(const std::function<void()>& f) {
    if (f) f();
}

} // namespace

MainHeaderBar::MainHeaderBar(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("mainHeaderBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    auto* pinStrip = strip(this);
    pin_ = iconButton(pinStrip, {}, {});
    connect(pin_, &QToolButton::clicked, this, [this] {
        call(callbacks_.togglePin);
        refresh();
    });
    pinStrip->layout()->addWidget(pin_);
    layout->addWidget(glassToolbarStrip(pinStrip, this));
    layout->addStretch(1);

    auto* tools = strip(this);
    auto add = [&](const char* icon, QStyle::StandardPixmap fallback, const char* help,
                   const std::function<void()>* action) {
        auto* button = iconButton(tools, themeIcon(this, icon, fallback), QString::fromUtf8(help));
        connect(button, &QToolButton::clicked, this, [action] { call(*action); });
        tools->layout()->addWidget(button);
        return button;
    };
    compact_ =
        add("view-restore", QStyle::SP_TitleBarNormalButton,
            "切换为紧凑小窗（立即生效并记忆，小窗右上角可切回）", &callbacks_.switchToCompact);
    history_ = add("document-open-recent", QStyle::SP_BrowserReload, "历史 / 收藏",
                   &callbacks_.openHistory);
    market_ =
        add("package-x-generic", QStyle::SP_DriveHDIcon, "模型市场", &callbacks_.openModelMarket);
    settings_ = add("preferences-system", QStyle::SP_FileDialogDetailedView, "设置",
                    &callbacks_.openSettings);
    close_ = add("window-close", QStyle::SP_TitleBarCloseButton, "关闭（Esc）", &callbacks_.close);
    layout->addWidget(glassToolbarStrip(tools, this));
    refresh();
}

void MainHeaderBar::refresh() {
    const bool pinned = callbacks_.isPinned && callbacks_.isPinned();
    pin_->setIcon(pinned ? themeIcon(this, "starred", QStyle::SP_DialogYesButton)
                         : themeIcon(this, "non-starred", QStyle::SP_DialogNoButton));
    pin_->setToolTip(pinned ? QStringLiteral("已钉住（点按取消）")
                            : QStringLiteral("钉住窗口，切走不消失"));
    pin_->setCheckable(true);
    pin_->setChecked(pinned);
}

} // namespace quillora::app
