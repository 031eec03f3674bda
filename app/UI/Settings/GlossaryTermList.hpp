#pragma once

#include "core/Persistence/GlossaryTerm.hpp"

#include <QBasicTimer>
#include <QListView>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;
class QSpinBox;
class QStyleOptionSpinBox;
class QToolButton;

namespace quillora::app {

class GlossaryTermModel;

// The glossary's terms, one painted row each, drawn as the row of widgets they used to be: the
// source, an arrow, the target and the domain when there is one, then at the right the
// priority's stepper (0…9) and the delete button. A full glossary is thousands of terms, and a
// widget for each of them held the interface thread for seconds; the list paints only the rows
// in sight and lays them out from their line counts.
// The rows act as those widgets did. A press on an arrow of the stepper steps the priority (held,
// it repeats, as a spin box does); a click on the bin deletes the term. The list is one stop of
// the focus chain, the current row's stepper showing the focus: Tab and Shift+Tab go from row to
// row, Up, Down, Page Up and Page Down step the priority and a digit sets it. The wheel scrolls
// the page, never a priority. The list is as tall as its rows: it scrolls with the page it sits
// in, and keeps the row the keyboard works on in sight there. Interface thread only.
class GlossaryTermList final : public QListView {
    Q_OBJECT
public:
    // What in a row answers the pointer.
    enum class Control { none, stepUp, stepDown, stepperField, remove };

    explicit GlossaryTermList(QWidget* parent = nullptr);
    ~GlossaryTermList() override;

    // The rows, in the given order. A priority outside 0…9 shows at the nearest end.
    void setTerms(std::vector<GlossaryTerm> terms);
    const GlossaryTermModel& terms() const { return *model_; }

    // Where `control` of `row` is drawn, in the viewport's coordinates; empty for a row not listed.
    QRect controlRect(int row, Control control) const;
    // What `row` draws, in order: the source, "→", the target, the domain when there is one, and
    // the stepper's label, each as it fits the row's width.
    QStringList drawnTexts(int row) const;

    // Brings `index` into sight in the page the list scrolls with.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void priorityChosen(std::int64_t id, int priority);
    void deleteRequested(std::int64_t id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void updateGeometries() override;

private:
    class Delegate;
    friend class Delegate;
    // A control of the term with `id`: rows move under a press when their priority changes.
    struct Spot {
        std::int64_t id = 0;
        Control control = Control::none;
        bool operator==(const Spot&) const = default;
    };
    struct RowGeometry;

    // The row's own share of its rectangle: the gap below it left out.
    QRect contentRect(const QRect& itemRect, int row) const;
    RowGeometry geometry(const QRect& contentRect, int row) const;
    // The height of the row's content, and of its item (with the gap below all but the last).
    int contentHeight(int row) const;
    int itemHeight(int row) const;
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option, int row) const;
    QStyleOptionSpinBox stepperOption(const QRect& rect, int row) const;
    Spot spotAt(const QPoint& at) const;
    void setHovered(const Spot& spot);
    void repaintTerm(std::int64_t id);
    // One step of the stepper of `row` by `steps` (clamped to 0…9, as shown); false when it
    // cannot move further that way.
    bool step(int row, int steps);
    void choose(int row, int priority);
    void setCurrentRow(int row);

    GlossaryTermModel* model_ = nullptr;
    Delegate* delegate_ = nullptr;
    // Never shown: they give the stepper and the bin the sizes, looks and states of the widgets
    // the rows once held.
    QSpinBox* stepperLook_ = nullptr;
    QToolButton* binLook_ = nullptr;
    // Where the pointer was last seen over the rows, in the viewport; none once it left.
    std::optional<QPoint> pointer_;
    Spot hovered_;
    Spot pressed_;
    // The height of a row whose texts are one line each, measured once for the list's font.
    mutable std::optional<int> singleLineHeight_;
    QBasicTimer repeat_;
};

} // namespace quillora::app
