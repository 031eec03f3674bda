#pragma once

#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/LLM/HardwareProfile.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillora::app {

// The first start's three steps in one fixed-size view: the welcome with the agreement (a plain
// check box; "下一步" waits for the tick), this machine with what
// works offline here (the on-device translator's installed language pairs; English↔Chinese,
// which it has no pair for, needs the local model or a cloud service), the local model that
// suits it with an optional background download, and what selecting text and
// the hot keys need in this session (X11: nothing; Wayland: what does not work, and why).
// "开始使用" reports the recommended model and the download choice; the view itself writes
// nothing.
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int totalSteps = 3;

    // `onDevice`: the directions the on-device translator has installed.
    OnboardingView(HardwareProfile profile, bool waylandSession,
                   std::vector<SystemLanguageDirection> onDevice = {}, QWidget* parent = nullptr);

    int step() const { return step_; }
    bool agreed() const;
    bool downloadChosen() const;
    // The catalogue model recommended for this machine, or "local.fast" when none suits it.
    const std::string& recommendedModelID() const { return recommendedID_; }
    const std::optional<ModelSpec>& recommendedModel() const { return recommendedModel_; }

    // For tests and screenshots.
    QCheckBox* agreement() const { return agree_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    QCheckBox* downloadSwitch() const { return download_; }
    QWidget* modelCard() const { return modelCard_; }
    QLabel* stepLabel() const { return stepLabel_; }
    QLabel* machineLine() const { return machine_; }
    QLabel* accessStatus() const { return accessStatus_; }
    // What the on-device translator covers here, and what English↔Chinese needs.
    QLabel* onDeviceLine() const { return onDeviceLine_; }
    QLabel* chineseLine() const { return chineseLine_; }

    // "英语 ⇄ 西班牙语、英语 → 法语": both directions of a pair on one item, in the order found.
    static QString directionsText(const std::vector<SystemLanguageDirection>& directions);

    // The D-Bus call a desktop shortcut can run in a Wayland session: translate what was
    // copied (the selection of other programs cannot be read there).
    static QString selectionCommand();

signals:
    void finished(const std::string& modelID, bool download);
    void copyRequested(const QString& text);

private:
    QWidget* makeWelcome();
    QWidget* makeHardware();
    QWidget* makeAccess(bool wayland);
    void setStep(int step);

    HardwareProfile profile_;
    std::vector<SystemLanguageDirection> onDevice_;
    std::string recommendedID_;
    std::optional<ModelSpec> recommendedModel_;
    int step_ = 0;
    QLabel* stepLabel_ = nullptr;
    QStackedWidget* steps_ = nullptr;
    QCheckBox* agree_ = nullptr;
    QLabel* machine_ = nullptr;
    QWidget* modelCard_ = nullptr;
    QCheckBox* download_ = nullptr;
    QLabel* accessStatus_ = nullptr;
    QLabel* onDeviceLine_ = nullptr;
    QLabel* chineseLine_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
};

} // namespace quillora::app
