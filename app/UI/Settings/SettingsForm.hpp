#pragma once

#include <QFrame>
#include <QString>

#include <string>

class QHBoxLayout;
class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace quillora::app::settingsform {

// One titled group of a settings pane: a small header above a rounded panel whose rows are
// separated by hairlines. The panel is painted from the palette at every paint, so a theme
// change shows at once.
class FormSection final : public QFrame {
    Q_OBJECT
public:
    // An empty `title` gives a section without a header.
    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    // Adds a row; returns it.
    QWidget* addRow(QWidget* row);
    // A row of `label` on the left and `control` on the right.
    QWidget* addLabeledRow(const QString& label, QWidget* control);
    // A caption under the row above it (caption size, secondary colour).
    QLabel* addCaption(const QString& text);
    QLabel* header() const { return header_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* header_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// A pane's scrolling column; sections and other widgets are added to `column`.
struct FormPage {
    QScrollArea* scroll = nullptr;
    QVBoxLayout* column = nullptr;
};
// Makes the column inside `pane` (which gets a layout holding only the scroll area).
FormPage makeFormPage(QWidget* pane);

// Text in the caption size and the secondary tone, word-wrapped.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
// The warning icon beside a text in the error tone, for a problem the user must act on; the text's
// label is handed out through `textLabel` when given.
QWidget* warningRow(const QString& text, QLabel** textLabel = nullptr, QWidget* parent = nullptr);
// A 16-pixel icon label beside a text label, in one row (no stretch); returns the row.
QWidget* iconTextRow(QLabel*& iconLabel, QLabel*& textLabel, QWidget* parent = nullptr);

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace quillora::app::settingsform
