#include "app/UI/Settings/SettingsRootView.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillora::app {

namespace {
constexpr int pageRole = Qt::UserRole + 1;

QListWidgetItem* headerItem(const QString& text, QListWidget* list) {
    auto* item = new QListWidgetItem(text, list);
    // Not selectable: a click on a group header keeps the selected page. Enabled, so that it
    // is drawn in the text colour, not the faint one of a disabled control.
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = mainview::fontFor(list, mainview::TextStyle::caption, true);
    item->setFont(font);
    item->setSizeHint(QSize(0, text.isEmpty() ? 10 : 26));
    return item;
}
icons::Symbol symbolOf(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
        return icons::Symbol::settings;
    case SettingsPage::services:
        return icons::Symbol::services;
    case SettingsPage::shortcuts:
        return icons::Symbol::shortcuts;
    case SettingsPage::privacy:
        return icons::Symbol::privacy;
    case SettingsPage::glossary:
        return icons::Symbol::glossary;
    case SettingsPage::about:
        return icons::Symbol::about;
    }
    return icons::Symbol::settings;
}

} // namespace

SettingsRootView::SettingsRootView(SettingsPage initialPage, QWidget* parent)
    : QWidget(parent), page_(initialPage) {
    setFixedSize(fixedWidth, fixedHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The sidebar sits on the window background, a shade off the detail column.
    auto* sidebarBox = new QWidget(this);
    sidebarBox->setFixedWidth(sidebarWidth);
    sidebarBox->setAutoFillBackground(true);
    sidebarBox->setBackgroundRole(QPalette::Window);
    auto* sidebarLayout = new QVBoxLayout(sidebarBox);
    sidebarLayout->setContentsMargins(8, 10, 8, 10);
    sidebar_ = new QListWidget(sidebarBox);
    sidebarLayout->addWidget(sidebar_);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSpacing(1);
    sidebar_->setBackgroundRole(QPalette::Window);
    std::string_view lastGroup = "\x01";
    for (SettingsPage page : allSettingsPages) {
        if (group(page) != lastGroup) {
            lastGroup = group(page);
            headerItem(settingsform::qs(lastGroup), sidebar_);
        }
        // The icons draw in the palette's colours at paint time, so they follow the theme.
        auto* item = new QListWidgetItem(icons::icon(symbolOf(page)), settingsform::qs(title(page)),
                                         sidebar_);
        item->setData(pageRole, static_cast<int>(page));
        item->setSizeHint(QSize(0, 28));
    }
    sidebar_->viewport()->setBackgroundRole(QPalette::Window);
    sidebar_->setCurrentRow(rowOf(page_));
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, &SettingsRootView::rowChosen);
    layout->addWidget(sidebarBox);

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("settingsDetail"));
    detail->setAutoFillBackground(true);
    detail->setBackgroundRole(QPalette::Base);
    detail_ = new QVBoxLayout(detail);
    detail_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detail, 1);
    // Keeps every scroll area of the window, the panes' included, on overlay scroll bars.
    scrollers_ = new OverlayScrollersTracker(this);
}

int SettingsRootView::rowOf(SettingsPage page) const {
    for (int row = 0; row < sidebar_->count(); ++row) {
        const QVariant value = sidebar_->item(row)->data(pageRole);
        if (value.isValid() && value.toInt() == static_cast<int>(page)) return row;
    }
    return -1;
}

void SettingsRootView::selectPage(SettingsPage page) {
    sidebar_->setCurrentRow(rowOf(page));
}

void SettingsRootView::rowChosen() {
    const QList<QListWidgetItem*> selected = sidebar_->selectedItems();
    if (selected.isEmpty()) {
        // Ctrl+click can clear a selection: the page stays selected.
        const QSignalBlocker quiet(sidebar_);
        sidebar_->setCurrentRow(rowOf(page_));
        return;
    }
    const auto page = static_cast<SettingsPage>(selected.front()->data(pageRole).toInt());
    if (page == page_) return;
    page_ = page;
    emit pageSelected(page);
}

void SettingsRootView::setPane(QWidget* pane) {
    // The pane that was left goes at once, with its presenter, so nothing of it reacts to
    // later changes or late results.
    delete pane_.data();
    pane_ = pane;
    if (pane) {
        pane->setParent(detail_->parentWidget());
        detail_->addWidget(pane);
        pane->show();
        scrollers_->applySoon();
    }
}

} // namespace quillora::app
