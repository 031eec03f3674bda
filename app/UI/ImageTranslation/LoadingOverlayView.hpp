#pragma once

#include <QImage>
#include <QWidget>

class QTimer;

namespace quillora::app {

// "识别翻译中…" over the selected region while it is recognised and translated: the region as
// it was captured, dimmed, with a spinner and the label in the middle. It paints the capture
// rather than relying on a see-through window, so it looks the same without a compositor. The
// window takes no input at all: clicks go to whatever lies beneath.
class LoadingOverlayView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* labelText = "识别翻译中…";
    static constexpr double dimAlpha = 0.42;
    static constexpr int cornerRadius = 10;

    // A top-level window (not yet shown) over `capture`.
    explicit LoadingOverlayView(QImage capture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage capture_;
    QTimer* spin_;
    int angle_ = 0;
};

} // namespace quillora::app
