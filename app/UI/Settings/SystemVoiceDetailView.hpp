#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace quillora::app {

// The system voice's pane on the speech page: whether it is the speech service (a label, or a
// button that makes it one), the speaking rate slider from 0.3 to 0.65 and "试听". It only
// shows values and reports choices; values set from code never come back as choices.
class SystemVoiceDetailView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumRate = 0.3;
    static constexpr double maximumRate = 0.65;

    explicit SystemVoiceDetailView(QWidget* parent = nullptr);

    void setActive(bool active);
    void setRate(double rate);
    double rate() const;

    QLabel* activeLabel() const { return active_; }
    QPushButton* activateButton() const { return activate_; }
    QPushButton* listenButton() const { return listen_; }
    QSlider* rateSlider() const { return slider_; }

signals:
    void activateRequested();
    void listenRequested();
    void rateChanged(double rate);

private:
    QLabel* active_ = nullptr;
    QPushButton* activate_ = nullptr;
    QPushButton* listen_ = nullptr;
    QSlider* slider_ = nullptr;
};

} // namespace quillora::app
