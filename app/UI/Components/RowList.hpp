#pragma once

#include "app/UI/Components/LongTextWrap.hpp"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyleOptionViewItem>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QPainter;

namespace quillora::app {

// The rows of a hand-painted list (vocabulary words, history records): the values as given,
// read by the list's delegate through row(). `text` names a row for accessibility, `detail`
// gives its tooltip.
template <class Row> class RowListModel final : public QAbstractListModel {
public:
    using Text = std::function<std::string(const Row&)>;

    RowListModel(Text text, Text detail, QObject* parent)
        : QAbstractListModel(parent), text_(std::move(text)), detail_(std::move(detail)) {}

    void setRows(std::vector<Row> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        // Stored texts come from outside: a tooltip or a reader shows their start.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return LongTextWrap::excerpt(QString::fromStdString(text_(row(index.row()))));
        if (role == Qt::ToolTipRole)
            return LongTextWrap::excerpt(QString::fromStdString(detail_(row(index.row()))));
        return {};
    }

private:
    Text text_;
    Text detail_;
    std::vector<Row> rows_;
};

// A list whose rows are painted: no frame, no selection, per-pixel scrolling, hover tracked.
QListView* makeRowList(const QString& objectName, QWidget* parent);

// The colours of a row's texts.
struct RowInk {
    QColor primary;
    QColor secondary;
    QColor tertiary;
};
// Paints the row's rounded hover background when the pointer is over it; returns its inks.
RowInk beginRow(QPainter& painter, const QStyleOptionViewItem& option);

} // namespace quillora::app
