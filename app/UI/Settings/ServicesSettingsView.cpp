/*
 * Lays out a centred segmented picker, a thin divider and, below them, the content, which takes
 * the remaining height. The allKinds array fixes both the segment titles and the meaning of a
 * segment index, so a click turns an index into a kind and setKind does the reverse. A click only
 * reports the kind; the owner then supplies the content.
 */
#include "app/UI/Settings/ServicesSettingsView.hpp"

#include "app/UI/Components/SegmentedControl.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>

namespace quillora::app {

namespace {
constexpr std::array<ServiceKind, 3> allKinds = {ServiceKind::translation, ServiceKind::recognition,
                                                 ServiceKind::speech};
}

std::string_view toRaw(ServiceKind kind) {
    switch (kind) {
    case ServiceKind::translation:
        return "文本翻译";
    case ServiceKind::recognition:
        return "文本识别";
    case ServiceKind::speech:
        return "语音合成";
    }
    return "";
}

std::optional<ServiceKind> serviceKindFromRaw(std::string_view raw) {
    for (ServiceKind kind : allKinds)
        if (toRaw(kind) == raw) return kind;
    return std::nullopt;
}

ServicesSettingsView::ServicesSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("servicesSettings"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    QStringList titles;
    for (ServiceKind kind : allKinds) {
        const std::string_view title = toRaw(kind);
        // The length is passed because a string_view need not end in a null byte; 文本翻译 is 12 bytes
        // of UTF-8 and becomes 4 characters.
        titles << QString::fromUtf8(title.data(), static_cast<int>(title.size()));
    }
    picker_ = new SegmentedControl(titles, this);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->addStretch(1);
    bar->addWidget(picker_);
    bar->addStretch(1);
    column_->addLayout(bar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    column_->addWidget(divider);
    connect(picker_, &SegmentedControl::chosen, this, [this](int index) {
        // Set before the signal, so a slot that asks kind() gets the new value.
        kind_ = allKinds[static_cast<std::size_t>(index)];
        emit kindChosen(kind_);
    });
}

void ServicesSettingsView::setKind(ServiceKind kind) {
    kind_ = kind;
    for (std::size_t i = 0; i < allKinds.size(); ++i)
        if (allKinds[i] == kind) picker_->setCurrent(static_cast<int>(i));
}

void ServicesSettingsView::setContent(QWidget* content) {
    // content_ is a QPointer, so content deleted elsewhere reads as null and this delete does
    // nothing.
    delete content_.data();
    content_ = content;
    if (content) {
        content->setParent(this);
        column_->addWidget(content, 1);
        // Reparenting hides a widget, so it has to be shown again.
        content->show();
    }
}

} // namespace quillora::app
