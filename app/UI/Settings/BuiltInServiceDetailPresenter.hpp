#pragma once

#include "core/Base/NotificationHub.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class BuiltInServiceDetailView;
class ServiceEnablement;

// Keeps a built-in service's pane current: the default-engine options (the on-device
// translator, the local model while one is ready, the online dictionary, then the enabled
// cloud services in catalogue order), worked out again whenever the enabled set or the local
// models change; the
// installed models and the active one, read again on every change of the local models; the
// mirror switch; the local model's badge says whether a model is ready, can be downloaded or
// cannot run on this machine. Choices are written at once. Lives as a child of the view; everything
// else is borrowed. Interface thread only.
class BuiltInServiceDetailPresenter final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        ServiceEnablement* enablement = nullptr;
        NotificationHub* notifications = nullptr;
        // The installed models whose files are ready, in catalogue order.
        std::function<std::vector<ModelSpec>()> installedModels;
        // The model local translation uses now.
        std::function<std::optional<ModelSpec>()> activeModel;
        // A local-model engine can be made (a backend and a ready model).
        std::function<bool()> localModelReady;
        // Some catalogue model can run on this machine (its processor and memory).
        std::function<bool()> canRunLocalModel;
        std::function<void()> openModelMarket;
    };

    BuiltInServiceDetailPresenter(BuiltInServiceDetailView& view, Dependencies dependencies);

    void refreshDefaultEngines();
    void refreshLocalModels();

private:
    BuiltInServiceDetailView& view_;
    Dependencies deps_;
    NotificationHub::Registration modelsChanged_;
};

} // namespace quillora::app
