#pragma once

#include <QPointer>
#include <QWidget>

namespace quillora::app {

// The frameless window of the floating result: a tool window above other windows that
// appears without taking the keyboard, so the application the user works in keeps it. A
// click into the panel gives it the keyboard (the user wants to edit or type). It hosts one
// content widget, which a new one replaces in place.
class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int initialWidth = 380;
    static constexpr int initialHeight = 200;

    explicit FloatingPanel(QWidget* content);

    QWidget* content() const { return content_; }
    // Replaces (and deletes) the hosted widget.
    void setContent(QWidget* content);
    // The size the content asks for.
    QSize fittingSize() const;
    // Lets the panel take the keyboard and brings it forward.
    void takeKeyboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchClicks(QWidget* widget);
    QPointer<QWidget> content_;
};

} // namespace quillora::app
