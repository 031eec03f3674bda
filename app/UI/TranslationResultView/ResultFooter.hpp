#pragma once

#include "app/UI/Components/Icons.hpp"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include <string>

namespace quillora::app {

// The bottom row of the result card: speak, copy, compare, continued capture, AI actions,
// pin, and close at the far end. Each button's tooltip is its help text and its accessible
// name; buttons whose input is missing are disabled.
class ResultFooter final : public QWidget {
    Q_OBJECT
public:
    struct Presence {
        bool continueCapture = false;
        bool aiActions = false;
    };

    ResultFooter(Presence presence, QWidget* parent = nullptr);

    // A borderless 26 × 22 button showing the icon of `symbol`, with `help` as tooltip and
    // accessible name.
    static QToolButton* iconButton(icons::Symbol symbol, const QString& help, QWidget* parent);

    // Enables the buttons that need a shown translation or a source text.
    void setAvailability(bool hasShownTranslation, bool hasSourceText);
    void setPinned(bool pinned);
    // Pulses the continued-capture button while the capture hint shows.
    void setCaptureHintActive(bool active);

    QToolButton* speakButton() const { return speak_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* compareButton() const { return compare_; }
    QToolButton* captureButton() const { return capture_; }
    QToolButton* actionsButton() const { return actions_; }
    QToolButton* pinButton() const { return pin_; }
    QToolButton* closeButton() const { return close_; }

signals:
    void speakRequested();
    void copyRequested();
    void compareRequested();
    void captureRequested();
    void actionsRequested();
    void pinToggled(bool pinned);
    void closeRequested();

private:
    QToolButton* speak_;
    QToolButton* copy_;
    QToolButton* compare_;
    QToolButton* capture_ = nullptr;
    QToolButton* actions_ = nullptr;
    QToolButton* pin_;
    QToolButton* close_;
    bool pinned_ = false;
    QVariantAnimation pulse_;
};

} // namespace quillora::app
