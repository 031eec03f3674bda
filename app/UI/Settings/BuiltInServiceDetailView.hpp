#pragma once

#include "app/UI/Settings/ServiceComponents.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillora::app {

// The detail pane of a built-in translation service: its header with its availability badge
// ("内置 · 始终可用", or for the local model whether one is installed, can be downloaded or
// cannot run here) and its description. The on-device translator's pane adds the default-engine
// card, the local model's pane the card of installed models, the model market and the mirror
// switch. The dictionaries have nothing to set. It only shows values and reports choices; values
// set from code never come back as choices. Interface thread only.
class BuiltInServiceDetailView final : public QWidget {
    Q_OBJECT
public:
    using EngineOption = std::pair<std::string, std::string>; // engine identifier, title

    explicit BuiltInServiceDetailView(const BuiltInService& service, QWidget* parent = nullptr);

    const std::string& serviceID() const { return serviceID_; }

    // The default-engine card ("local.fast" only): the options in order and the stored engine,
    // shown as no choice when it is not among them.
    void setDefaultEngineOptions(const std::vector<EngineOption>& options,
                                 const std::string& current);
    // The local-model card ("local.llm" only).
    void setLocalModels(const std::vector<ModelSpec>& installed,
                        const std::optional<std::string>& activeID);
    void setMirror(bool on, const QString& mirrorName);
    // The header's badge.
    void setAvailability(const QString& text, ServiceColour colour);

    QComboBox* defaultEnginePicker() const { return enginePicker_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QLabel* modelSubtitle() const { return modelSubtitle_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* marketButton() const { return market_; }
    SwitchToggle* mirrorSwitch() const { return mirror_; }
    QLabel* mirrorSubtitle() const { return mirrorSubtitle_; }
    TypeBadge* availabilityBadge() const { return badge_; }

signals:
    void defaultEngineChosen(const std::string& engineID);
    void modelChosen(const std::string& modelID);
    void modelMarketRequested();
    void mirrorToggled(bool on);

private:
    void addDefaultEngineCard(QVBoxLayout* column);
    void addLocalModelCard(QVBoxLayout* column);

    std::string serviceID_;
    QComboBox* enginePicker_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QLabel* modelSubtitle_ = nullptr;
    QWidget* readyMark_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* market_ = nullptr;
    SwitchToggle* mirror_ = nullptr;
    QLabel* mirrorSubtitle_ = nullptr;
    TypeBadge* badge_ = nullptr;
};

} // namespace quillora::app
