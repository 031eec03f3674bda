/*
 * Shows services in a sectioned list at the left and a replaceable detail pane at the right. The
 * constructor builds the rows once and records each row's widgets under its service identifier,
 * which the later calls use to find them. A user's selection or switch click goes out as a signal,
 * while select, setSwitch and setChecked change the display silently. Because row widgets lie over
 * the list items, their selection colours are updated by hand after each change of selection.
 */
#include "app/UI/Settings/ServiceListView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::qs;

namespace {
// Holds the service identifier on a list item; section headers carry none.
constexpr int idRole = Qt::UserRole + 1;

QListWidgetItem* sectionHeader(const QString& title, QListWidget* list) {
    // Passing the list to the constructor appends the item, so the order of creation is the order
    // on screen.
    auto* item = new QListWidgetItem(title, list);
    // A header is not selectable: clicking it keeps the selection. It stays enabled so that it
    // is drawn in the text colour, not the faint one of a disabled control.
    item->setFlags(Qt::ItemIsEnabled);
    item->setFont(mainview::fontFor(list, mainview::TextStyle::caption, true));
    item->setSizeHint(QSize(0, 26));
    return item;
}
} // namespace

ServiceSplitView::ServiceSplitView(const std::vector<ServiceListSection>& sections, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("serviceList"));
    list_->setFixedWidth(listWidth);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setBackgroundRole(QPalette::Window);
    list_->viewport()->setBackgroundRole(QPalette::Window);
    for (const ServiceListSection& section : sections) {
        sectionHeader(section.title, list_);
        for (const ServiceListEntry& entry : section.rows) {
            auto* item = new QListWidgetItem(list_);
            item->setData(idRole, qs(entry.id));
            // The item has no text of its own, as the name is drawn by a label in the row widget,
            // so assistive tools get the name from here.
            item->setData(Qt::AccessibleTextRole, qs(entry.name));
            auto* widget = new QWidget;
            auto* row = new QHBoxLayout(widget);
            row->setContentsMargins(8, 4, 8, 4);
            row->setSpacing(10);
            row->addWidget(new ServiceIcon(entry.id, widget));
            auto* name = new QLabel(qs(entry.name), widget);
            name->setObjectName(QStringLiteral("serviceName"));
            name->setTextFormat(Qt::PlainText);
            row->addWidget(name, 1);
            row->addSpacing(12);
            row->addWidget(new TypeBadge(entry.badge, entry.badgeColour, widget));
            // Holds plain pointers into the row. It is copied into rows_ at the end of the loop,
            // so the switch or check mark must be filled in before that.
            Row record{item, widget, nullptr, nullptr};
            if (entry.trailing == ServiceListEntry::Trailing::toggle) {
                record.toggle = new SwitchToggle(SwitchToggle::Size::mini, widget);
                record.toggle->setAccessibleName(qs(entry.name));
                // The handler runs long after this loop, so it captures copies of the identifier
                // and the pointer, not references to loop variables.
                const std::string id = entry.id;
                SwitchToggle* toggle = record.toggle;
                // A click has already flipped the switch when this runs. From off, `wanted` is
                // true: the switch goes back to off, the request goes out, and it turns on only
                // when setSwitch is called. A refused request thus leaves nothing to undo.
                connect(toggle, &SwitchToggle::clicked, this, [this, id, toggle](bool wanted) {
                    // The switch shows the stored state; the owner decides and sets it.
                    const QSignalBlocker quiet(toggle);
                    toggle->setChecked(!wanted);
                    emit switchRequested(id, wanted);
                });
                row->addWidget(record.toggle);
            } else if (entry.trailing == ServiceListEntry::Trailing::check) {
                record.check = new QLabel(widget);
                record.check->setObjectName(QStringLiteral("serviceCheck"));
                record.check->setFixedSize(16, 16);
                record.check->setPixmap(
                    icons::mark(icons::Symbol::done, colourOf(ServiceColour::green)).pixmap(16));
                record.check->setVisible(false);
                row->addWidget(record.check);
            }
            // Measured after the last child is added, since the item's height does not follow the
            // widget later.
            item->setSizeHint(QSize(0, widget->sizeHint().height()));
            list_->setItemWidget(item, widget);
            // Identifiers should be unique across sections: a lookup reaches one row per
            // identifier, while order_ would list a repeated one twice.
            rows_.emplace(entry.id, record);
            order_.push_back(entry.id);
        }
    }
    // Connected after the rows are in, so building the list cannot trigger selectionMoved.
    connect(list_, &QListWidget::itemSelectionChanged, this, &ServiceSplitView::selectionMoved);
    layout->addWidget(list_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedWidth(1);
    layout->addWidget(divider);

    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("serviceDetailHolder"));
    detailHolder_ = new QVBoxLayout(holder);
    detailHolder_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder, 1);
}

void ServiceSplitView::selectionMoved() {
    // The rows are recoloured before the signal, so the list already looks right when a listener
    // swaps the detail pane.
    markSelection();
    emit selectionChanged(selected());
}

void ServiceSplitView::markSelection() {
    // With nothing selected every row fails the comparison below and returns to its normal
    // colours.
    const std::optional<std::string> chosen = selected();
    for (auto& [id, row] : rows_)
        for (TypeBadge* badge : row.widget->findChildren<TypeBadge*>())
            badge->setOnSelection(chosen && *chosen == id);
    // The name on the selected row reads in the selection's text colour.
    for (auto& [id, row] : rows_)
        if (auto* name = row.widget->findChild<QLabel*>(QStringLiteral("serviceName")))
            name->setForegroundRole(chosen && *chosen == id ? QPalette::HighlightedText
                                                            : QPalette::WindowText);
}

void ServiceSplitView::select(const std::optional<std::string>& id) {
    {
        // Keeps selectionMoved from running, so a selection made in code emits no
        // selectionChanged; markSelection is called directly instead. An unknown identifier simply
        // leaves the list without a selection.
        const QSignalBlocker quiet(list_);
        list_->clearSelection();
        if (id)
            if (auto found = rows_.find(*id); found != rows_.end()) {
                // The current item and the selected item are separate states in Qt: this moves the
                // keyboard position, and the next line makes sure of the selection that selected()
                // reads.
                list_->setCurrentItem(found->second.item);
                found->second.item->setSelected(true);
            }
    }
    markSelection();
}

std::optional<std::string> ServiceSplitView::selected() const {
    const QList<QListWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    // Headers cannot be selected and the mode allows one row, so the first item is the only one
    // and carries an identifier.
    return items.front()->data(idRole).toString().toStdString();
}

void ServiceSplitView::setSwitch(const std::string& id, bool on) {
    auto found = rows_.find(id);
    if (found == rows_.end() || !found->second.toggle) return;
    const QSignalBlocker quiet(found->second.toggle);
    found->second.toggle->setChecked(on);
}

void ServiceSplitView::setSwitchNotice(const std::string& id, const QString& text) {
    auto found = rows_.find(id);
    if (found == rows_.end() || !found->second.toggle) return;
    SwitchToggle* toggle = found->second.toggle;
    toggle->setToolTip(text);
    // An empty text has just cleared the old notice, and no popup follows. Otherwise the anchor is
    // the middle of the lower edge: (14, 16) for a switch of 28 × 16.
    if (text.isEmpty()) return;
    // Shown now, under the switch the user just pressed, and again whenever it is hovered.
    QToolTip::showText(toggle->mapToGlobal(QPoint(toggle->width() / 2, toggle->height())), text,
                       toggle);
}

bool ServiceSplitView::switchState(const std::string& id) const {
    auto found = rows_.find(id);
    // False also stands for an unknown identifier or a row without a switch.
    return found != rows_.end() && found->second.toggle && found->second.toggle->isChecked();
}

void ServiceSplitView::setChecked(const std::optional<std::string>& id) {
    // At most one mark remains: rows other than `id` lose theirs, and an empty `id` clears them
    // all.
    for (auto& [rowID, row] : rows_)
        if (row.check) row.check->setVisible(id && rowID == *id);
}

bool ServiceSplitView::isChecked(const std::string& id) const {
    auto found = rows_.find(id);
    // isHidden reports the row's own setting; isVisible would also be false whenever the page
    // itself is not on screen.
    return found != rows_.end() && found->second.check && !found->second.check->isHidden();
}

void ServiceSplitView::setDetail(QWidget* detail) {
    // The old pane is destroyed at once, so the new one must be a different widget, and the call
    // must not come from code still running inside the old pane. Null just empties the holder.
    delete detail_.data();
    detail_ = detail;
    if (detail) {
        // Reparenting hides a widget in Qt, which is why show() has to follow.
        detail->setParent(detailHolder_->parentWidget());
        detailHolder_->addWidget(detail);
        detail->show();
    }
}

QWidget* ServiceSplitView::row(const std::string& id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.widget;
}

QListWidgetItem* ServiceSplitView::itemOf(const std::string& id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.item;
}

SwitchToggle* ServiceSplitView::switchOf(const std::string& id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.toggle;
}

std::vector<std::string> ServiceSplitView::rowIDs() const {
    // A copy in display order, without headers; order_ is kept beside rows_ because that lookup
    // does not record the order on screen.
    return order_;
}

} // namespace quillora::app
