#pragma once

#include <QWidget>

namespace quillora::app {

class WindowDrag;

// The main translator's window: borderless, resizable from its edges and moved by dragging
// its background (the header row included). Rounded and translucent where a compositor can blend it
// with the desktop, rounded and opaque (by a shape mask) where none runs.
class MainPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 12;

    // Takes `content` as its only child, filling the panel.
    explicit MainPanel(QWidget* content);

    QWidget* content() const { return content_; }
    bool isTranslucent() const { return translucent_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* content_;
    bool translucent_;
    WindowDrag* drag_;
};

} // namespace quillora::app
