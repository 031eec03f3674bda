#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace quillora::app {

// The placeholder of a dictionary card while its look-up runs: three rounded bars of 130,
// 220 and 170 pixels that pulse between 90 % and 35 % opacity, one cycle in 1.4 s, for as
// long as the placeholder is on screen.
class DictionaryCardSkeleton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidths[3] = {130, 220, 170};
    static constexpr int barHeight = 9;
    static constexpr int barSpacing = 7;

    explicit DictionaryCardSkeleton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The opacity drawn now.
    double opacity() const { return opacity_; }
    bool isPulsing() const { return pulse_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation pulse_;
    double opacity_ = 0.9;
};

} // namespace quillora::app
