/*
 * Builds the header row as two glass strips, the pin on the left and the window's tools on the
 * right, with a stretch between them. A click runs the matching stored callback if one was given.
 * Only the pin has a state to show: its click tells the owner first and then calls refresh(),
 * which reads the flag back, so a flag changed elsewhere needs a refresh() call too.
 */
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

// An unset callback makes its button do nothing; calling an empty std::function would throw.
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
    // The action pointer leads into the member callbacks_, not the moved-from parameter, so it
    // stays valid after the constructor returns. The click lambda copies it because the locals
    // here are gone by then.
    auto add = [&](icons::Symbol icon, const char* help, const std::function<void()>* action) {
        auto* button = iconButton(tools, icons::icon(icon), QString::fromUtf8(help));
        connect(button, &QToolButton::clicked, this, [action] { call(*action); });
        tools->layout()->addWidget(button);
        return button;
    };
    using icons::Symbol;
    compact_ = add(Symbol::compactWindow, "切换为紧凑小窗（立即生效并记忆，小窗右上角可切回）",
                   &callbacks_.switchToCompact);
    history_ = add(Symbol::history, "历史 / 收藏", &callbacks_.openHistory);
    market_ = add(Symbol::modelMarket, "模型市场", &callbacks_.openModelMarket);
    settings_ = add(Symbol::settings, "设置", &callbacks_.openSettings);
    close_ = add(Symbol::close, "关闭（Esc）", &callbacks_.close);
    layout->addWidget(glassToolbarStrip(tools, this));
    refresh();
}

void MainHeaderBar::refresh() {
    const bool pinned = callbacks_.isPinned && callbacks_.isPinned();
    // One pin symbol; the checked state (and the highlight colour of the bundled icon) says
    // that it is pinned.
    pin_->setIcon(icons::icon(icons::Symbol::pin));
    pin_->setToolTip(pinned ? QStringLiteral("已钉住（点按取消）")
                            : QStringLiteral("钉住窗口，切走不消失"));
    // Must come before setChecked(), which has no effect on a button that is not checkable.
    pin_->setCheckable(true);
    pin_->setChecked(pinned);
}

} // namespace quillora::app
