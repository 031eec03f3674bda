#pragma once

#include "core/Base/NotificationHub.hpp"
#include "core/LLM/HardwareProfile.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class ModelDownloadManager;
class ModelInstallStore;

// The model market's state: every catalogue model with what this machine makes of it, whether
// it is installed, downloading (with its progress) or failed, and which one the local engine
// uses now. Downloads go through the download manager; a model counts as installed when the
// install store says so (marked and complete on disk). It re-reads the installed and active
// models on "qx.localModelsDidChange" and whenever refresh() is called (the window comes on
// screen). Interface thread only.
class ModelMarketModel final : public QObject {
    Q_OBJECT
public:
    struct Card {
        ModelSpec model;
        bool canRunSmoothly = false;
        bool installed = false;
        bool downloading = false;
        bool active = false;
        // The card's status line: progress, or what went wrong.
        std::optional<std::string> status;
    };

    struct Dependencies {
        AppSettings* settings = nullptr;
        ModelInstallStore* installs = nullptr;
        ModelDownloadManager* downloads = nullptr;
        NotificationHub* notifications = nullptr;
        // The model the local engine uses now (the preferred one when ready, else the first
        // ready one), if any.
        std::function<std::optional<ModelSpec>()> activeModel;
        HardwareProfile profile;
    };

    // Everything in `dependencies` is borrowed for the model's lifetime.
    explicit ModelMarketModel(Dependencies dependencies, QObject* parent = nullptr);
    ~ModelMarketModel() override;

    const std::vector<Card>& cards() const { return cards_; }
    const Card* card(const std::string& id) const;
    const HardwareProfile& profile() const { return deps_.profile; }

    // Re-reads which models are installed (cards that are downloading keep their state) and
    // which one is active.
    void refresh();
    void download(const std::string& id);
    // Asks the running download to stop; the card shows it running until the download ends.
    void cancel(const std::string& id);
    // Makes the model the preferred one; nothing else (the default engine stays).
    void use(const std::string& id);
    // Removes the model and its files, without asking.
    void remove(const std::string& id);

    // "37% · 512/1366MB · 3/7 · model.safetensors"
    static std::string progressText(double fraction, int receivedMB, int totalMB,
                                    const std::string& detail);

signals:
    void changed();

private:
    Card* find(const std::string& id);

    Dependencies deps_;
    std::vector<Card> cards_;
    NotificationHub::Registration changes_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
