#pragma once

#include "core/LLM/HardwareProfile.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quillora {
class AppSettings;
class Clock;
class NotificationHub;
class SystemLanguagePackPrompter;
class SystemTranslator;
} // namespace quillora

namespace quillora::app {

class ClipboardWriter;
class LanguagePackModel;
class ModelDownloadManager;
class ModelInstallStore;
class ModelMarketModel;
class ModelMarketView;
class PackageInstaller;

// The local model market's window ("翎澜 · 本地模型市场"): made on the first show() with this
// machine's profile read then, and afterwards only hidden and shown again (the cards keep their
// downloads and status lines). Each showing re-reads which models are installed and active and
// checks the missing language packs. Everything is borrowed for the controller's lifetime.
// Interface thread only.
class ModelMarketWindowController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        ModelInstallStore* installs = nullptr;
        ModelDownloadManager* downloads = nullptr;
        NotificationHub* notifications = nullptr;
        std::function<std::optional<ModelSpec>()> activeModel;
        // Read once, when the window is made.
        std::function<HardwareProfile()> profile;
        SystemLanguagePackPrompter* languagePacks = nullptr;
        std::shared_ptr<SystemTranslator> translator;
        std::shared_ptr<PackageInstaller> installer;
        const ClipboardWriter* clipboard = nullptr;
        Clock* clock = nullptr; // null: the system clock
    };

    explicit ModelMarketWindowController(Dependencies dependencies, QObject* parent = nullptr);
    ~ModelMarketWindowController() override;

    void show();

    // Absent before the first show().
    QWidget* window() const { return window_.get(); }
    ModelMarketView* view() const { return view_; }
    ModelMarketModel* market() const { return market_.get(); }
    LanguagePackModel* languagePacks() const { return packs_.get(); }

private:
    std::unique_ptr<QWidget> build();

    Dependencies deps_;
    std::unique_ptr<ModelMarketModel> market_;
    std::unique_ptr<LanguagePackModel> packs_;
    std::unique_ptr<QWidget> window_;
    ModelMarketView* view_ = nullptr;
};

} // namespace quillora::app
