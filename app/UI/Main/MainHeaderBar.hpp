#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace quillora::app {

// The top row of the main translator window: the pin toggle on the left, and on the right
// the switch to the compact panel, history, model market, settings and close. It keeps no
// state of its own: the pin flag belongs to the view, which it asks and tells through the
// callbacks.
class MainHeaderBar final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<bool()> isPinned;
        // The view flips its flag and tells the window.
        std::function<void()> togglePin;
        std::function<void()> switchToCompact;
        std::function<void()> openHistory;
        std::function<void()> openModelMarket;
        std::function<void()> openSettings;
        std::function<void()> close;
    };

    explicit MainHeaderBar(Callbacks callbacks, QWidget* parent = nullptr);

    // Re-reads the pin flag for the pin symbol and tooltip.
    void refresh();

    QToolButton* pinButton() const { return pin_; }
    QToolButton* compactButton() const { return compact_; }
    QToolButton* historyButton() const { return history_; }
    QToolButton* modelMarketButton() const { return market_; }
    QToolButton* settingsButton() const { return settings_; }
    QToolButton* closeButton() const { return close_; }

private:
    Callbacks callbacks_;
    QToolButton* pin_ = nullptr;
    QToolButton* compact_ = nullptr;
    QToolButton* history_ = nullptr;
    QToolButton* market_ = nullptr;
    QToolButton* settings_ = nullptr;
    QToolButton* close_ = nullptr;
};

} // namespace quillora::app
