#pragma once

#include <QPointer>
#include <QWidget>

namespace quillora::app {

class WindowDrag;

// The frameless window of the floating result: a tool window above other windows, on every
// virtual desktop, that appears without taking the keyboard, so the application the user
// works in keeps it. A click into the panel gives it the keyboard (the user wants to edit or
// type); a drag on a part of the content that has no use for the pointer moves it. It hosts
// one content widget, which a new one replaces in place.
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
    // Presses that no child used arrive here.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void watchClicks(QWidget* widget);
    QPointer<QWidget> content_;
    WindowDrag* drag_;
};

} // namespace quillora::app
