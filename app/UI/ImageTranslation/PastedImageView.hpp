#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

class QGraphicsOpacityEffect;
class QTimer;
class QToolButton;

namespace quillora::app {

namespace icons {
enum class Symbol;
}
class OpacityFade;

// The translated region pasted back over the screen: the image fills the window, and a small
// toolbar shows in the top-right corner while the pointer is over it (compare, copy, open in
// the image viewer, close). A single click flips between translation and original after a
// moment, so that a double click (which closes) never flashes the original first; a drag of
// more than 4 points moves the window. The view only asks; its controller decides.
class PastedImageView final : public QWidget {
    Q_OBJECT
public:
    // How long a single click waits before it flips the picture.
    static constexpr int toggleDelayMs = 280;
    // The distance (horizontal plus vertical) beyond which a press becomes a drag.
    static constexpr int dragThreshold = 4;

    // A top-level window (not yet shown) showing `translated` first.
    PastedImageView(QImage translated, QImage original);

    bool showingOriginal() const { return showingOriginal_; }
    bool toggleIsPending() const;
    QWidget* toolbar() const { return toolbar_; }
    // The toolbar's visibility, 0 (hidden) to 1.
    double toolbarOpacity() const;
    QToolButton* toggleButton() const { return toggleButton_; }
    QToolButton* copyButton() const { return copyButton_; }
    QToolButton* saveButton() const { return saveButton_; }
    QToolButton* closeButton() const { return closeButton_; }

    // Flips at once between translation and original, cancelling a pending click.
    void toggleImage();

signals:
    void dismissRequested();
    void copyRequested();
    void saveRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QToolButton* addButton(icons::Symbol symbol, const char* tooltip);
    void fadeToolbar(double to);
    void placeToolbar();

    QImage translated_;
    QImage original_;
    bool showingOriginal_ = false;
    QTimer* pendingToggle_;
    QWidget* toolbar_;
    QGraphicsOpacityEffect* toolbarEffect_;
    OpacityFade* toolbarFade_;
    QToolButton* toggleButton_ = nullptr;
    QToolButton* copyButton_ = nullptr;
    QToolButton* saveButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    bool pressed_ = false;
    bool dragging_ = false;
    bool doubleClicked_ = false;
    QPoint downGlobal_;
    QPoint originAtPress_;
};

} // namespace quillora::app
