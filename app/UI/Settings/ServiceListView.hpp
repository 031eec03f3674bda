#pragma once

#include "app/UI/Settings/ServiceComponents.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QVBoxLayout;

namespace quillora::app {

// One row of a services list.
struct ServiceListEntry {
    enum class Trailing { none, toggle, check };
    std::string id;
    std::string name;
    QString badge;
    ServiceColour badgeColour = ServiceColour::green;
    Trailing trailing = Trailing::none;
};

struct ServiceListSection {
    QString title;
    std::vector<ServiceListEntry> rows;
};

// A services split: the list of services in titled sections on the left, exactly 264 wide,
// a divider, and the detail pane of the selected service filling the rest. A row shows the
// service's tile, its name on one line, its badge and, by its kind, an enable switch or a
// check mark. The view only shows: a click on a switch is reported as a request and the
// switch keeps its state until the owner sets it. Interface thread only.
class ServiceSplitView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int listWidth = 264;

    explicit ServiceSplitView(const std::vector<ServiceListSection>& sections,
                              QWidget* parent = nullptr);

    // Selects the row (none for an identifier without a row); reports nothing.
    void select(const std::optional<std::string>& serviceID);
    std::optional<std::string> selected() const;
    void setSwitch(const std::string& serviceID, bool on);
    // Says at the row's switch why it did not turn on (its tooltip, shown at once); an empty
    // text takes the word back.
    void setSwitchNotice(const std::string& serviceID, const QString& text);
    bool switchState(const std::string& serviceID) const;
    // The check mark shows on this row only; none clears every mark.
    void setChecked(const std::optional<std::string>& serviceID);
    bool isChecked(const std::string& serviceID) const;

    // Shows `detail` (taken) in place of the current one, which is deleted at once.
    void setDetail(QWidget* detail);
    QWidget* detail() const { return detail_; }

    QListWidget* list() const { return list_; }
    // The row's widgets, for tests: null for an unknown identifier.
    QWidget* row(const std::string& serviceID) const;
    QListWidgetItem* itemOf(const std::string& serviceID) const;
    SwitchToggle* switchOf(const std::string& serviceID) const;
    // Identifiers in list order.
    std::vector<std::string> rowIDs() const;

signals:
    void selectionChanged(const std::optional<std::string>& serviceID);
    void switchRequested(const std::string& serviceID, bool on);

private:
    struct Row {
        QListWidgetItem* item = nullptr;
        QWidget* widget = nullptr;
        SwitchToggle* toggle = nullptr;
        QLabel* check = nullptr;
    };
    void selectionMoved();
    // Badges of the selected row take the selection's text colour.
    void markSelection();

    QListWidget* list_ = nullptr;
    QVBoxLayout* detailHolder_ = nullptr;
    QPointer<QWidget> detail_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

} // namespace quillora::app
