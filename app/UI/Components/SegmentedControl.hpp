#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QToolButton;

namespace quillora::app {

// A row of joined, mutually exclusive segments (a sort order, a tab): exactly one is chosen.
// Emits `chosen` only when the user picks another segment, not for setCurrent().
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int current() const;
    void setCurrent(int index);
    // The segment's button, for tests and accessibility.
    QToolButton* segment(int index) const;

signals:
    void chosen(int index);

private:
    QButtonGroup* group_;
    std::vector<QToolButton*> segments_;
};

} // namespace quillora::app
