#pragma once

#include "app/UI/Components/Icons.hpp"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quillora::app {

// What a list shows when it has nothing: a large symbol, a headline and a hint, centred.
class EmptyStateView final : public QWidget {
    Q_OBJECT
public:
    EmptyStateView(icons::Symbol symbol, const QColor& tint, int symbolSize,
                   QWidget* parent = nullptr);

    void setContent(icons::Symbol symbol, const QString& headline, const QString& hint);
    // Puts a control (a button) under the hint, centred; the view takes it.
    void addControl(QWidget* control);
    QString headline() const;
    QString hint() const;

private:
    QLabel* symbol_;
    QLabel* headline_;
    QLabel* hint_;
    QVBoxLayout* column_;
    QColor tint_;
    int symbolSize_;
};

} // namespace quillora::app
