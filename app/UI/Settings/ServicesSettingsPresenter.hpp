#pragma once

#include "app/UI/Settings/ServicesSettingsView.hpp"
#include "core/Engines/Auxiliary/AuxServiceDescriptor.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillora {
class AppSettings;
class NetworkService;
class NotificationHub;
} // namespace quillora

namespace quillora::app {

class AuxServiceVerification;
class CloudServiceVerification;
class EngineManager;
class ServiceEnablement;
class ServiceSplitView;
class SpeechService;

// What the services page works over; everything is borrowed for the page's lifetime.
struct ServicesPageDependencies {
    EngineManager* engines = nullptr;
    AppSettings* settings = nullptr;
    // Verifications outlive the page: a test that ends after the page was left still stores
    // and enables what it proved.
    CloudServiceVerification* cloudVerification = nullptr;
    AuxServiceVerification* auxVerification = nullptr;
    NotificationHub* notifications = nullptr;
    std::function<std::vector<ModelSpec>()> installedModels;
    std::function<std::optional<ModelSpec>()> activeModel;
    std::function<bool()> localModelReady;
    std::function<bool()> canRunLocalModel;
    std::function<void()> openModelMarket;
    // The process's speech service, asked at each use (tests replace it).
    std::function<SpeechService&()> speech;
    // Installs the stored speech service in the speech service.
    std::function<void()> applyTTSService;
    // Opens an address in the default browser.
    std::function<void(const std::string& url)> openURL;
    // The session the local server's model list is fetched through.
    NetworkService* session = nullptr;
};

// Runs the "服务" page: the kind picker, and for each kind its list of services with their
// switches or check mark and the detail pane of the selected service. The page starts on text
// translation with "local.fast" selected; the translation selection is kept while another
// kind is shown. Every switch follows the one enabled-set signal, so the list and a detail
// pane always agree. Lives as a child of the view. Interface thread only.
class ServicesSettingsPresenter final : public QObject {
    Q_OBJECT
public:
    ServicesSettingsPresenter(ServicesSettingsView& view, ServicesPageDependencies dependencies);

    // The split shown for the current kind.
    ServiceSplitView* split() const;
    ServiceEnablement& enablement() { return *enablement_; }

private:
    void showKind(ServiceKind kind);
    ServiceSplitView* makeTranslationSplit();
    ServiceSplitView* makeRecognitionSplit();
    ServiceSplitView* makeSpeechSplit();
    void showTranslationDetail(const std::optional<std::string>& id);
    void showRecognitionDetail(const std::optional<std::string>& id);
    void showSpeechDetail(const std::optional<std::string>& id);
    void showAuxDetail(const AuxServiceDescriptor& descriptor);
    void refreshSwitches();
    // Makes `id` the speech service and marks it.
    void activateSpeech(const std::string& id);
    void markActiveSpeech(const std::string& id);

    ServicesSettingsView& view_;
    ServicesPageDependencies deps_;
    ServiceEnablement* enablement_;
    std::optional<std::string> translationSelection_ = std::string("local.fast");
    std::string activeSpeech_;
};

} // namespace quillora::app
